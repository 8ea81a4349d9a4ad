// The simulated shop's till: a client of the cash desk's own routes (login, goods search,
// fiscal register, payment terminal, scale, customer display, sales, status) and, beside
// it, the simulators' view of what happened ("behind the counter").
(function () {
  'use strict';

  const sim = document.body.getAttribute('data-sim');
  const StatusPath = '/tallyra_common/dktapp/off/status';
  const DisplayWidth = 20;
  const PollMs = 1000;
  // The shop as the back office describes it to its front-end: the legal entity (its taxpayer
  // numbers go on the EGAIS slip), the register's number and the demo cashier (tags 1021, 1203).
  const Shop = {
    legal: {name: 'ООО «Велтис»', inn: '7701123451', kpp: '770101001'},
    ccmNum: '0000000001012345',
    cashier: {name: 'Демо Кассир', inn: '502400211973'}
  };
  const SaleNumberKey = 'tallyra-shop-last-sale-number';

  const shop = {
    owner: '',          // "id1": the account of the client-scoped paths
    posId: '',
    offline: null,
    cart: [],           // {good_id, name, price (kopecks), quantity (thousandths), mark?, egais?}
    pending: null,      // the marked or alcohol good waiting for its code: {index, kind}
    goods: [],
    busy: false,
    shiftId: '',        // the back office's shift, as its shift status tells it
    login: '',
    lastSaleNumber: 0,  // the highest sale number the till has seen (its own, the queue's, the backend's)
    sales: []           // what the till saved, newest last
  };
  window.shop = shop;

  function $(id) {
    return document.getElementById(id);
  }

  function rubles(kopecks) {
    return (kopecks / 100).toFixed(2);
  }

  function setMessage(element, text, state) {
    element.textContent = text;
    element.setAttribute('data-state', state);
    element.className = 'message ' + state;
  }

  async function call(method, url, body) {
    const options = {method: method, credentials: 'same-origin', cache: 'no-store', headers: {}};
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json;charset=UTF-8';
      options.body = JSON.stringify(body);
    }
    const response = await fetch(url, options);
    const text = await response.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch (error) {
      json = null;
    }
    return {status: response.status, ok: response.ok, json: json, text: text};
  }

  // The simulator's own control paths: plain text bodies keep the browser from asking first.
  async function simCall(method, path, body) {
    const options = {method: method, cache: 'no-store'};
    if (body !== undefined) {
      options.body = JSON.stringify(body);
    }
    const response = await fetch(sim + path, options);
    return response.json();
  }

  // ---- status of the cash desk ----

  async function refreshStatus() {
    try {
      const status = (await call('GET', StatusPath)).json || {};
      shop.owner = status.owner_id || shop.owner;
      shop.posId = status.pos_id || shop.posId;
      shop.offline = status.is_offline === true;
      const badge = $('connection');
      badge.textContent = shop.offline ? 'Офлайн' : 'Онлайн';
      badge.className = 'badge ' + (shop.offline ? 'off' : 'on');
      $('cashier').textContent = status.login ? 'Кассир: ' + status.login : '';
      shop.login = status.login || shop.login;
      showQueue(status);
    } catch (error) {
      $('connection').textContent = 'Касса не отвечает';
      $('connection').className = 'badge off';
    }
  }

  const EventNames = {102: 'закрытие смены', 111: 'продажа', 112: 'оплата', 115: 'комментарий', 131: 'покупатель'};

  function showQueue(status) {
    const count = status.not_uploaded_events || 0;
    $('queue-count').textContent = count === 0 ? 'Всё выгружено' : 'Не выгружено событий: ' + count;
    $('queue-error').textContent = status.current_upload_error || '';
    const list = $('queue');
    list.textContent = '';
    (status.not_uploaded_events_list || []).forEach(function (event) {
      const item = document.createElement('li');
      const json = event.event_json || {};
      const outcome = json.outcome || {};
      noteSaleNumber(outcome.doc_num);
      item.textContent = (EventNames[event.event_type] || 'тип ' + event.event_type) +
        (outcome.comment ? ' · ' + outcome.comment : '');
      list.appendChild(item);
    });
  }

  // ---- login ----

  async function login(event) {
    event.preventDefault();
    const form = event.target;
    const result = $('login-result');
    setMessage(result, 'Вход…', 'busy');
    try {
      const reply = await call('POST', '/webapi/login.php',
        {login: form.elements.login.value, password: form.elements.password.value});
      if (reply.ok) {
        setMessage(result, reply.json && reply.json.is_offline ? 'Вход без связи с сервером' : 'Вход выполнен', 'ok');
        $('login-section').hidden = true;
        $('sale-section').hidden = false;
        await refreshStatus();
        $('search').focus();
        return;
      }
      setMessage(result, 'Неверный логин или пароль (' + reply.status + ')', 'error');
    } catch (error) {
      setMessage(result, 'Ошибка входа: ' + error, 'error');
    }
  }

  // ---- goods ----

  async function search(event) {
    if (event) {
      event.preventDefault();
    }
    const text = $('search').value.trim();
    const url = '/' + shop.owner + '/data/store_goods.php?search=' + encodeURIComponent(text) +
      '&page_num=1&page_size=10';
    const note = $('goods-note');
    note.textContent = 'Поиск…';
    try {
      const reply = await call('GET', url);
      shop.goods = (reply.json && reply.json.goods) || [];
      note.textContent = reply.ok ? 'Найдено: ' + ((reply.json && reply.json.length) || 0) : 'Ошибка поиска: ' + reply.status;
    } catch (error) {
      shop.goods = [];
      note.textContent = 'Ошибка поиска: ' + error;
    }
    showGoods();
  }

  function showGoods() {
    const body = $('goods').tBodies[0];
    body.textContent = '';
    shop.goods.forEach(function (good, index) {
      const row = body.insertRow();
      row.insertCell().textContent = good.name;
      const price = row.insertCell();
      price.className = 'num';
      price.textContent = Number(good.price || 0).toFixed(2);
      const actions = row.insertCell();
      actions.className = 'actions';
      const kind = codeKind(good);
      actions.appendChild(button(kind ? 'В чек (код)' : 'В чек', 'add', function () {
        if (kind) {
          askCode(index, kind);
        } else {
          addToCart(index, 1000);
        }
      }));
      if (!kind) {
        actions.appendChild(button('Взвесить', 'weigh', function () {
          weigh(index);
        }));
      }
    });
  }

  function button(text, className, onClick) {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = className;
    element.textContent = text;
    element.addEventListener('click', onClick);
    return element;
  }

  function addToCart(index, quantity, extra) {
    const good = shop.goods[index];
    if (!good) {
      return;
    }
    if (shop.cart.length === 0) {
      // A new sale: what the last one said is no longer news.
      setMessage($('sale-result'), '', 'idle');
      setMessage($('egais-result'), '', 'idle');
    }
    const price = Math.round(Number(good.price || 0) * 100);
    // A marked good or a bottle is one line per code: each carries its own.
    const same = extra ? null : shop.cart.find(function (line) {
      return line.good_id === good.id && quantity === 1000 && line.quantity % 1000 === 0 && !line.mark && !line.egais;
    });
    if (same) {
      same.quantity += quantity;
    } else {
      shop.cart.push(Object.assign({good_id: good.id, name: good.name, price: price, quantity: quantity}, extra || {}));
    }
    showCart();
    showOnDisplay(good.name, rubles(price) + ' x ' + (quantity / 1000));
  }

  // ---- marked goods and alcohol: a code scanned before the good goes into the cart ----

  // "mark" for goods under marking (checked through the desk's marking route), "egais" for
  // strong alcohol (its excise stamp goes to EGAIS with the sale); beer is sold as a marked good.
  function codeKind(good) {
    if (good.marked_group_id) {
      return 'mark';
    }
    return Number(good.is_alcohol) === 1 && Number(good.is_beer) !== 1 ? 'egais' : '';
  }

  // Scanners send the group separator as byte 29; typed by hand it is "<GS>".
  function scannedCode(text) {
    return text.trim().replace(/<GS>|\\x1[dD]|\\u001[dD]/g, '\x1d');
  }

  function bytes(text) {
    return Array.from(new TextEncoder().encode(text));
  }

  function askCode(index, kind) {
    const good = shop.goods[index];
    shop.pending = {index: index, kind: kind};
    $('code-label').textContent = (kind === 'mark' ? 'Код маркировки: ' : 'Акцизная марка (PDF417): ') + good.name;
    $('code').value = '';
    $('code-form').hidden = false;
    setMessage($('code-result'), '', 'idle');
    $('code').focus();
  }

  function closeCode() {
    shop.pending = null;
    $('code-form').hidden = true;
  }

  async function checkCode(event) {
    event.preventDefault();
    const pending = shop.pending;
    const result = $('code-result');
    const code = scannedCode($('code').value);
    if (!pending || !shop.goods[pending.index]) {
      closeCode();
      return;
    }
    if (!code) {
      setMessage(result, 'Код не введён', 'error');
      return;
    }
    const good = shop.goods[pending.index];
    if (pending.kind === 'egais') {
      // The stamp is checked by the UTM when the sale is registered.
      addToCart(pending.index, 1000, {egais: {qrcodes: [code], ean: String(good.barcode || '')}});
      setMessage(result, 'Акцизная марка добавлена: ' + good.name, 'ok');
      closeCode();
      return;
    }
    setMessage(result, 'Проверка КМ…', 'busy');
    try {
      const cis = code.split('\x1d')[0];
      const reply = await call('POST', '/api/printer/checkMarkedGoods', {
        marked_good: {
          marking_group: good.marked_group_id, marking_code: bytes(code), cis: bytes(cis),
          measurement_units: 0, quantity: 1000
        }
      });
      const check = reply.json || {};
      const answer = [check.message, check.description].filter(Boolean).join(': ');
      if (check.error !== 0 || check.success === false) {
        setMessage(result, 'КМ не прошёл проверку (ошибка ' + (check.error !== undefined ? check.error : reply.status) +
          ')' + (answer ? ': ' + answer : ''), 'error');
        return;
      }
      const mark = {group: good.marked_group_id, code: bytes(code), reqId: check.doc_fpd || '',
        reqTimestamp: check.doc_num_ccm || ''};
      addToCart(pending.index, 1000, {mark: mark});
      setMessage(result, 'КМ проверен' + (answer ? ': ' + answer : '') +
        (mark.reqId ? ' · reqId ' + mark.reqId + ', reqTimestamp ' + mark.reqTimestamp : ''), 'ok');
      closeCode();
    } catch (error) {
      setMessage(result, 'Проверка КМ: ' + error, 'error');
    }
  }

  async function weigh(index) {
    const note = $('goods-note');
    try {
      const reply = await call('GET', '/api/scale/get');
      const weight = reply.json || {};
      if (weight.error !== 0) {
        note.textContent = 'Весы не ответили: ошибка ' + weight.error;
        return;
      }
      if (!weight.stable) {
        note.textContent = 'Вес не стабилен, взвесьте ещё раз';
        return;
      }
      const grams = Math.round(parseFloat(weight.weight) * 1000);
      if (!(grams > 0)) {
        note.textContent = 'На весах ничего нет';
        return;
      }
      note.textContent = 'Вес: ' + weight.weight + ' кг';
      addToCart(index, grams);
    } catch (error) {
      note.textContent = 'Весы недоступны: ' + error;
    }
  }

  function lineSum(line) {
    return Math.round(line.price * line.quantity / 1000);
  }

  function total() {
    return shop.cart.reduce(function (sum, line) {
      return sum + lineSum(line);
    }, 0);
  }

  function showCart() {
    const body = $('cart').tBodies[0];
    body.textContent = '';
    shop.cart.forEach(function (line, index) {
      const row = body.insertRow();
      row.insertCell().textContent = line.name;
      [String(line.quantity / 1000), rubles(line.price), rubles(lineSum(line))].forEach(function (text) {
        const cell = row.insertCell();
        cell.className = 'num';
        cell.textContent = text;
      });
      row.insertCell().appendChild(button('✕', 'remove', function () {
        shop.cart.splice(index, 1);
        showCart();
      }));
    });
    $('total').textContent = rubles(total());
  }

  // ---- customer display ----

  function fit(text) {
    text = String(text);
    return text.length > DisplayWidth ? text.slice(0, DisplayWidth) : text + ' '.repeat(DisplayWidth - text.length);
  }

  // With a display simulator behind the desk the panel shows its screen (what the desk really
  // sent down the serial line); without one, what the till asked the desk to show.
  let displaySimulated = false;

  function showScreen(display) {
    displaySimulated = !!display;
    if (display) {
      $('display').textContent = (display.lines || []).map(fit).join('\n');
    }
    $('display-component').textContent = display ? '(экран CD7X)' : '(отправлено кассе)';
  }

  async function showOnDisplay(first, second) {
    const message = fit(first) + fit(second);
    if (!displaySimulated) {
      $('display').textContent = fit(first) + '\n' + fit(second);
    }
    try {
      const reply = await call('GET', '/api/display/customer/print?msg=' + encodeURIComponent(message));
      const error = reply.json ? reply.json.error : reply.status;
      $('display-note').textContent = error === 0 ? '' :
        error === 100 ? 'Касса: дисплей не подключён (ошибка 100)' : 'Касса: ошибка дисплея ' + error;
    } catch (error) {
      $('display-note').textContent = 'Касса: ' + error;
    }
    refreshPanel();
  }

  // ---- sale ----

  // The till numbers each sale once: the number goes to the register ("check"."doc_num") and
  // to the saved sale, so the receipt and the sale agree. It is one above the highest number the
  // till has seen: its own last one, the sales waiting in the desk's queue and those the backend took.
  function noteSaleNumber(value) {
    const number = parseInt(value, 10);
    if (number > shop.lastSaleNumber) {
      shop.lastSaleNumber = number;
    }
  }

  function nextSaleNumber() {
    noteSaleNumber(window.localStorage && window.localStorage.getItem(SaleNumberKey));
    return shop.lastSaleNumber + 1;
  }

  function useSaleNumber(number) {
    noteSaleNumber(number);
    if (window.localStorage) {
      window.localStorage.setItem(SaleNumberKey, String(number));
    }
  }

  function two(number) {
    return String(number).padStart(2, '0');
  }

  async function refreshShiftId() {
    try {
      const state = (await call('GET', '/' + shop.owner + '/retail/shift_status.php?id=' + shop.posId)).json || {};
      shop.shiftId = state.id !== undefined && state.id !== null ? String(state.id) : shop.shiftId;
    } catch (error) {
      // Offline the desk answers a placeholder; the last known shift stays.
    }
  }

  // What the register or the terminal said: its message and description, and its code.
  function answerText(json, status) {
    if (!json) {
      return 'нет ответа (' + status + ')';
    }
    const text = [json.message, json.description].filter(Boolean).join(': ');
    return (text || 'без описания') + ' (ошибка ' + json.error + ')';
  }

  function clearMessages() {
    ['sale-result', 'egais-result', 'code-result'].forEach(function (id) {
      setMessage($(id), '', 'idle');
    });
  }

  function receipt(payType, kopecks, number) {
    const now = new Date();
    return {
      type: payType,
      payment: kopecks,
      payments: [{type: payType, summ: kopecks}],
      additional: {header: '', trailer: ''},
      messages: ['Спасибо за покупку! Продажа №{doc_num}'],
      tax_system: '',
      operator_email: shop.login,
      operator_name: Shop.cashier.name,
      operator_inn: Shop.cashier.inn,
      ccm_num: Shop.ccmNum,
      shift: shop.shiftId,
      check: {
        current_state: 0,
        is_carry_out: false,
        doc_num: String(number),
        doc_date: two(now.getDate()) + '.' + two(now.getMonth() + 1) + '.' + now.getFullYear(),
        legal: {inn: Shop.legal.inn, kpp: Shop.legal.kpp},
        egais: {
          cr_date: two(now.getDate()) + two(now.getMonth() + 1) + two(now.getFullYear() % 100) +
            two(now.getHours()) + two(now.getMinutes())
        }
      },
      items: shop.cart.map(function (line) {
        return Object.assign({
          description: line.name,
          quantity: line.quantity,
          unit_price: line.price,
          measurement_unit: line.quantity % 1000 === 0 ? 0 : 11,
          vat: -1,
          payment_type_sign: 4,
          payment_item_sign: 1,
          good_id: line.good_id,
          unit_multiply: 1
        }, line.mark ? {
          good_mark_group: line.mark.group,
          marking_code: line.mark.code,
          reqId: line.mark.reqId,
          reqTimestamp: line.mark.reqTimestamp
        } : {}, line.egais ? {is_alcohol: 1, is_beer: 0, ean: line.egais.ean, qrcodes: line.egais.qrcodes} : {});
      })
    };
  }

  function outcome(payType, kopecks, number, docNum) {
    const summ = kopecks / 100;
    return {
      outcome: {doc_num: String(number), uid: '', summ: summ, comment: 'Чек ККТ №' + docNum},
      is_retail: true,
      price: 0,
      pay_type: payType,
      app: {outcome: {payments: [{type: payType, summ: summ}]}},
      common_extra_data: {},
      goods: shop.cart.map(function (line) {
        return {good_id: line.good_id, name: line.name, cnt: line.quantity / 1000, price: line.price / 100};
      })
    };
  }

  async function pay(payType) {
    const result = $('sale-result');
    if (shop.busy) {
      return;
    }
    if (shop.cart.length === 0) {
      setMessage(result, 'Чек пуст', 'error');
      return;
    }
    shop.busy = true;
    const kopecks = total();
    let transaction = null;
    clearMessages();
    try {
      showOnDisplay('Итого', rubles(kopecks) + ' руб.');
      await refreshShiftId();
      const number = nextSaleNumber();
      if (payType === 2) {
        setMessage(result, 'Приложите карту к терминалу…', 'busy');
        const card = await call('POST', '/api/paycard/pay', {amount: kopecks / 100, description: 'Продажа №' + number});
        if (!card.json || card.json.error !== 0) {
          setMessage(result, 'Оплата картой не прошла: ' + answerText(card.json, card.status), 'error');
          return;
        }
        transaction = card.json.transaction_id;
      }
      setMessage(result, 'Печать чека…', 'busy');
      const printed = await call('POST', '/api/printer/sale', receipt(payType, kopecks, number));
      const fiscal = printed.json || {};
      showEgais(fiscal);
      if (fiscal.error !== 0) {
        let text = 'Чек не напечатан: ' + answerText(printed.json, printed.status);
        if (transaction) {
          const cancel = await call('POST', '/api/paycard/cancel', {transaction_id: String(transaction)});
          text += cancel.json && cancel.json.error === 0 ? '. Оплата картой отменена (операция ' + transaction + ')' :
            '. Отмена оплаты картой не прошла: ' + answerText(cancel.json, cancel.status);
        }
        setMessage(result, text, 'error');
        return;
      }
      useSaleNumber(number);
      setMessage(result, 'Сохранение продажи…', 'busy');
      const saved = await call('POST', '/' + shop.owner + '/store/outcomeeditnull.php',
        outcome(payType, kopecks, number, fiscal.doc_num));
      if (!saved.ok) {
        setMessage(result, 'Чек напечатан, но продажа не сохранена: ' + saved.status + ' ' + saved.text, 'error');
        return;
      }
      const stored = (saved.json && saved.json.outcome) || {};
      shop.sales.push({doc_num: fiscal.doc_num, outcome_id: stored.id, offline: saved.json.is_offline === true});
      setMessage(result, 'Продажа №' + (stored.id || number) + ' сохранена' +
        (saved.json.is_offline ? ' на кассе (нет связи)' : '') + ', чек ККТ №' + fiscal.doc_num + ', ' +
        rubles(kopecks) + ' ₽', 'ok');
      shop.cart = [];
      showCart();
      showOnDisplay('Спасибо за покупку!', '');
    } catch (error) {
      setMessage(result, 'Ошибка: ' + error, 'error');
    } finally {
      shop.busy = false;
      refreshShift();
      refreshPanel();
    }
  }

  // The UTM's answers for the alcohol in the sale: the receipt's EGAIS link and signature, or its error.
  function showEgais(fiscal) {
    const element = $('egais-result');
    const responses = fiscal.egais_responses;
    if (!Array.isArray(responses) || responses.length === 0) {
      setMessage(element, '', 'idle');
      return;
    }
    const answers = responses.map(function (text) {
      const xml = new DOMParser().parseFromString(String(text), 'text/xml');
      const url = xml.querySelector('url');
      const sign = xml.querySelector('sign');
      const error = xml.querySelector('error');
      if (fiscal.error === 0 && url && sign) {
        return 'ЕГАИС: ' + url.textContent.trim() + ' · подпись ' + sign.textContent.trim();
      }
      const detail = error ? error.textContent.trim() : String(text).trim();
      return 'ЕГАИС: ошибка' + (fiscal.error ? ' ' + fiscal.error : '') + (detail ? ': ' + detail : '');
    });
    setMessage(element, answers.join('\n'), fiscal.error === 0 ? 'ok' : 'error');
  }

  // ---- shift ----

  async function register(path, label) {
    const result = $('sale-result');
    clearMessages();
    setMessage(result, label + '…', 'busy');
    try {
      const answer = await call('POST', '/api/printer/' + path);
      const reply = answer.json || {};
      setMessage(result, label + ': ' + (reply.error === 0 ? (reply.description || reply.message || 'выполнено') :
        answerText(answer.json, answer.status)), reply.error === 0 ? 'ok' : 'error');
    } catch (error) {
      setMessage(result, label + ': ' + error, 'error');
    }
    refreshShift();
    refreshPanel();
  }

  // Z report on the register, then the shift close saved for the back office (queued by the desk).
  async function closeShift() {
    const result = $('sale-result');
    clearMessages();
    setMessage(result, 'Закрытие смены…', 'busy');
    try {
      const state = (await call('GET', '/' + shop.owner + '/retail/shift_status.php?id=' + shop.posId)).json || {};
      const report = (await call('POST', '/api/printer/z-report')).json || {};
      if (report.error !== 0) {
        setMessage(result, 'Z-отчёт не снят: ' + answerText(report, 500), 'error');
        return;
      }
      const closed = await call('POST', '/' + shop.owner + '/addons/retail_tablet/close.php', {
        id: Number(shop.posId) || 0,
        sid: Number(state.id) || 0,
        close_time: Math.floor(Date.now() / 1000),
        auto_collection: {check: false, sum: 0}
      });
      setMessage(result, closed.ok ? 'Смена закрыта' + (report.description ? ': ' + report.description : '') :
        'Z-отчёт снят, но закрытие смены не сохранено: ' + closed.status, closed.ok ? 'ok' : 'error');
    } catch (error) {
      setMessage(result, 'Закрытие смены: ' + error, 'error');
    }
    refreshShift();
    refreshPanel();
  }

  async function refreshShift() {
    try {
      const status = (await call('GET', '/api/printer/status')).json || {};
      $('shift-state').textContent = status.error === 0 ? (status.day_opened ? 'Смена открыта' : 'Смена закрыта') : '';
    } catch (error) {
      $('shift-state').textContent = '';
    }
  }

  // ---- behind the counter ----

  function showPaper(id, reply) {
    const element = $(id);
    const text = (reply.lines || []).join('\n');
    if (element.textContent !== text) {
      element.textContent = text;
      element.scrollTop = element.scrollHeight;
    }
    $(id + '-component').textContent = reply.component ? '(' + reply.component + ')' : '(нет устройства)';
  }

  async function refreshPanel() {
    try {
      const [state, tape, slip, uploads] = await Promise.all([
        simCall('GET', '/sim/shop/state'), simCall('GET', '/sim/shop/tape'), simCall('GET', '/sim/shop/slip'),
        simCall('GET', '/sim/shop/uploads')]);
      document.querySelectorAll('[data-switch]').forEach(function (input) {
        input.checked = state[input.getAttribute('data-switch')] === true;
      });
      showScreen(state.display);
      const weight = $('weight');
      if (document.activeElement !== weight) {
        weight.value = state.weight;
      }
      showPaper('tape', tape);
      showPaper('slip', slip);
      const list = $('uploads');
      list.textContent = '';
      (uploads.sales || []).forEach(function (sale) {
        noteSaleNumber(sale.doc_num);
        const item = document.createElement('li');
        item.textContent = sale.comment + ' · ' + sale.summ + ' ₽ · ' + sale.goods.join(', ');
        list.appendChild(item);
      });
    } catch (error) {
      $('tape-component').textContent = '(симулятор не отвечает)';
    }
  }

  async function toggle(event) {
    const input = event.target;
    try {
      await simCall('POST', '/sim/shop/switch', {name: input.getAttribute('data-switch'), on: input.checked});
    } finally {
      refreshPanel();
    }
  }

  async function putOnScale(event) {
    event.preventDefault();
    await simCall('POST', '/sim/shop/weight', {weight: parseFloat($('weight').value) || 0});
    refreshPanel();
  }

  async function poll() {
    await Promise.all([refreshStatus(), refreshPanel()]);
    setTimeout(poll, PollMs);
  }

  document.addEventListener('DOMContentLoaded', function () {
    $('login-form').addEventListener('submit', login);
    $('search-form').addEventListener('submit', search);
    $('code-form').addEventListener('submit', checkCode);
    $('code-cancel').addEventListener('click', closeCode);
    $('pay-cash').addEventListener('click', function () {
      pay(1);
    });
    $('pay-card').addEventListener('click', function () {
      pay(2);
    });
    $('shift-open').addEventListener('click', function () {
      register('open-shift', 'Открытие смены');
    });
    $('x-report').addEventListener('click', function () {
      register('x-report', 'X-отчёт');
    });
    $('z-report').addEventListener('click', closeShift);
    document.querySelectorAll('[data-switch]').forEach(function (input) {
      input.addEventListener('change', toggle);
    });
    $('weight-form').addEventListener('submit', putOnScale);
    refreshShift();
    poll();
  });
})();
