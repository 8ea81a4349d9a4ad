/*
 * Serves a single HTML page whose inline style and script draw the diagnostics as cards. The
 * script fetches "/api/diagnostics" without caching and builds one card for the program section.
 * Components named backend, queue or references get their own cards, and every other component and
 * each device get a device card. A full-width log card comes last, newest line first, red when any
 * line is critical. refresh() schedules the next load only after the current one settles, so
 * requests never overlap, and a failed fetch leaves the old cards and shows the error until the
 * next success clears it. Rendering builds a fragment and swaps it in at once, falling back to
 * clearing and appending where replaceChildren is missing. Each successful render increments
 * body.dataset.refreshed, and an open problem with an acknowledge target gets a button that POSTs
 * its body and then reloads.
 */
#include "DiagnosticsPage.h"

namespace {

// clang-format off
const char Page[] = R"html(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Диагностика кассы</title>
<style>
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 0; background: #f3f4f6; color: #1f2937; font-size: 14px; }
header { background: #1f2937; color: #fff; padding: 10px 16px; display: flex; align-items: center; gap: 16px; flex-wrap: wrap; }
header h1 { font-size: 18px; margin: 0; flex: 1; }
header a { color: #93c5fd; }
#refreshed { font-size: 12px; color: #d1d5db; }
main { padding: 12px; display: grid; grid-template-columns: repeat(auto-fill, minmax(340px, 1fr)); gap: 12px; }
section { background: #fff; border-radius: 6px; padding: 10px 12px; box-shadow: 0 1px 2px rgba(0,0,0,.15); border-left: 6px solid #9ca3af; }
section.ok { border-left-color: #16a34a; }
section.warning { border-left-color: #f59e0b; }
section.error { border-left-color: #dc2626; }
section.wide { grid-column: 1 / -1; }
h2 { font-size: 15px; margin: 0 0 6px 0; display: flex; justify-content: space-between; gap: 8px; }
.mark { font-size: 12px; padding: 1px 8px; border-radius: 10px; color: #fff; background: #9ca3af; white-space: nowrap; }
.mark.ok { background: #16a34a; } .mark.warning { background: #d97706; } .mark.error { background: #dc2626; }
table { border-collapse: collapse; width: 100%; }
td { padding: 2px 4px; vertical-align: top; border-bottom: 1px solid #f3f4f6; word-break: break-word; }
td:first-child { color: #6b7280; width: 42%; }
.problem { color: #b91c1c; }
.bars { display: flex; align-items: flex-end; height: 48px; gap: 1px; margin-top: 6px; background: #f9fafb; }
.bars div { flex: 1; background: #60a5fa; min-height: 1px; }
.log { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; white-space: pre-wrap; max-height: 320px; overflow: auto; }
.log .warning { color: #92400e; } .log .critical { color: #b91c1c; }
#failure { color: #b91c1c; padding: 0 12px; }
</style>
</head>
<body>
<header>
<h1>Диагностика кассы</h1>
<span id="refreshed">Загрузка…</span>
<a href="/api/diagnostics/bundle">Скачать архив для техподдержки</a>
</header>
<p id="failure"></p>
<main id="cards"></main>
<script>
"use strict";
const REFRESH_MS = %REFRESH% * 1000;
const MARKS = { ok: "Норма", warning: "Внимание", error: "Ошибка", off: "Отключено" };
const EVENT_TYPES = { 101: "открытие смены", 102: "закрытие смены", 111: "продажа", 112: "оплата",
  115: "комментарий", 121: "возврат", 122: "изменение возврата", 125: "расход", 131: "новый покупатель" };

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}
function when(iso) {
  if (!iso) return "—";
  const d = new Date(iso);
  return isNaN(d) ? iso : d.toLocaleString("ru-RU");
}
function duration(seconds) {
  if (seconds === undefined || seconds === null || seconds < 0) return "—";
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600), m = Math.floor(seconds % 3600 / 60);
  if (d) return d + " д " + h + " ч";
  if (h) return h + " ч " + m + " мин";
  if (m) return m + " мин";
  return Math.floor(seconds) + " с";
}
function bytes(n) {
  if (n === undefined || n < 0) return "—";
  const units = ["Б", "КБ", "МБ", "ГБ", "ТБ"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return n.toFixed(i ? 1 : 0) + " " + units[i];
}
function yes(v) { return v ? "да" : "нет"; }
function card(title, state, id, wide) {
  const section = el("section", (state || "off") + (wide ? " wide" : ""));
  if (id) section.id = id;
  const h = el("h2");
  h.appendChild(el("span", "", title));
  h.appendChild(el("span", "mark " + (state || "off"), MARKS[state] || state));
  section.appendChild(h);
  section.appendChild(el("table"));
  return section;
}
function row(section, name, value, cls) {
  const tr = el("tr");
  tr.appendChild(el("td", "", name));
  tr.appendChild(el("td", cls || "", value === undefined || value === "" ? "—" : value));
  section.querySelector("table").appendChild(tr);
}
function problem(section, text) { if (text) row(section, "Последняя ошибка", text, "problem"); }

function programCard(p) {
  const s = card("Программа", p.state, "program");
  row(s, "Версия", p.version);
  row(s, "Запущена", when(p.started_at));
  row(s, "Работает", duration(p.uptime_s));
  row(s, "Файл настроек", p.settings_file);
  row(s, "Папка данных", p.data_directory);
  row(s, "Папка журналов", p.log_directory);
  row(s, "Свободно на диске", bytes(p.free_disk_bytes));
  (p.databases || []).forEach(db => row(s, "БД " + db.name, bytes(db.size) + ", проверка: " + db.quick_check,
                                          db.ok ? "" : "problem"));
  problem(s, p.last_error);
  return s;
}
function backendCard(c) {
  const d = c.details || {};
  const s = card(c.title, c.state, "backend");
  const link = d.link === "online" ? "на связи" : d.link === "offline" ? "нет связи" : "проверяется";
  row(s, "Сервер", link);
  row(s, "Адрес", d.base_url);
  row(s, "С", when(d.since));
  row(s, "Последняя проверка", when(d.last_check_at) + (d.last_check_at ? (d.last_check_ok ? " — успешно" : " — " + d.last_check_error) : ""));
  if (c.last_error) row(s, "Последняя ошибка", c.last_error + " (" + when(d.last_error_at) + ")", "problem");
  return s;
}
function queueCard(c) {
  const d = c.details || {};
  const s = card(c.title, c.state, "queue");
  row(s, "В очереди", d.waiting);
  if (d.waiting > 0) {
    row(s, "Самое старое", (EVENT_TYPES[d.oldest_type] || d.oldest_type_name || d.oldest_type) + ", ждёт " + duration(d.oldest_age_s));
    if (d.oldest_error) row(s, "Ответ по нему", d.oldest_error, "problem");
  }
  if (c.last_error) row(s, "Ошибка выгрузки", c.last_error + " (" + when(d.last_upload_error_at) + ")", "problem");
  row(s, "Файлов сбоев", d.fail_folder_files, d.fail_folder_files > 0 ? "problem" : "");
  const history = d.history || [];
  const top = Math.max(1, ...history.map(h => h.waiting));
  const bars = el("div", "bars");
  bars.title = "Очередь за последний час";
  history.forEach(h => {
    const bar = el("div");
    bar.style.height = Math.round(100 * h.waiting / top) + "%";
    bar.title = when(h.at) + ": " + h.waiting;
    bars.appendChild(bar);
  });
  s.appendChild(el("div", "", "Очередь за последний час (наибольшая: " + top + ")"));
  s.appendChild(bars);
  return s;
}
function referencesCard(c) {
  const d = c.details || {};
  const s = card(c.title, c.state, "references");
  const ref = (name, r, extra) => {
    if (!r) return;
    let text = r.enabled === false ? "отключено" : when(r.last_update);
    if (r.running) text += " — идёт обновление, страница " + r.page + (r.length ? " (всего " + r.length + ")" : "");
    row(s, name, text + (extra || ""));
  };
  ref("Товары", d.goods, d.goods && d.goods.count >= 0 ? ", товаров: " + d.goods.count : "");
  ref("Покупатели", d.clients);
  ref("Продажи", d.outcomes);
  ref("Расходы", d.expenses, d.expenses && d.expenses.count >= 0 ? ", категорий: " + d.expenses.count : "");
  problem(s, c.last_error);
  return s;
}
function deviceCard(c) {
  const d = c.details || {};
  const s = card(c.title, c.enabled ? c.state : "off", "device-" + c.name);
  if (!c.enabled) { row(s, "Включено", "нет"); return s; }
  if (d.driver !== undefined) row(s, "Драйвер", d.driver);
  if (d.model) row(s, "Модель", (d.vendor ? d.vendor + " " : "") + d.model);
  if (d.connected !== undefined) row(s, "Подключено", yes(d.connected));
  if (d.shift_open !== undefined) row(s, "Смена открыта", yes(d.shift_open));
  if (d.utm_address !== undefined) row(s, "Адрес УТМ", d.utm_address);
  if (d.acquiring) row(s, "Эквайринг", d.acquiring);
  if (d.host !== undefined) row(s, "Адрес модуля", d.host + ":" + d.port);
  if (d.token_set !== undefined) row(s, "Токен ЦРПТ", d.token_set ? "получен" : "нет", d.token_set ? "" : "problem");
  if (d.tspiot_enabled) row(s, "ТС ПИоТ", d.tspiot_address);
  if (d.note) row(s, "Состояние", d.note);
  if (d.busy) row(s, "Занят с", when(d.busy_since));
  if (d.last_answer_at !== undefined) row(s, "Последний ответ", when(d.last_answer_at) + (d.last_answer ? ": " + d.last_answer : ""));
  const problems = d.problems || [];
  // An open problem is its own row (with its time): the last error would only repeat it.
  if (c.last_error && !problems.length) row(s, c.state === "ok" ? "Последняя ошибка" : "Причина",
                                            c.last_error + (d.last_error_at ? " (" + when(d.last_error_at) + ")" : ""), "problem");
  problems.forEach(p => problemRow(s, p));
  return s;
}
// A problem that stays until someone has dealt with it and says so here.
function problemRow(section, p) {
  const tr = el("tr", "open-problem");
  tr.appendChild(el("td", "", when(p.at)));
  const cell = el("td", "problem", p.text);
  if (p.acknowledge) {
    const button = el("button", "acknowledge", "Разобрано");
    button.addEventListener("click", () => {
      button.disabled = true;
      fetch(p.acknowledge.path, { method: "POST", headers: { "Content-Type": "application/json" },
                                  body: JSON.stringify(p.acknowledge.body) })
        .finally(load);
    });
    cell.appendChild(el("br"));
    cell.appendChild(button);
  }
  tr.appendChild(cell);
  section.querySelector("table").appendChild(tr);
}
function logCard(lines) {
  const state = lines.some(l => l.level === "critical") ? "error" : lines.length ? "warning" : "ok";
  const s = card("Предупреждения и ошибки журнала (" + lines.length + ")", state, "log", true);
  const box = el("div", "log");
  if (!lines.length) box.textContent = "Нет записей";
  lines.slice().reverse().forEach(l => box.appendChild(el("div", l.level, when(l.time) + "  " + l.text)));
  s.appendChild(box);
  return s;
}
function render(doc) {
  const cards = document.getElementById("cards");
  const next = document.createDocumentFragment();
  next.appendChild(programCard(doc.program || {}));
  (doc.components || []).forEach(c => {
    if (c.name === "backend") next.appendChild(backendCard(c));
    else if (c.name === "queue") next.appendChild(queueCard(c));
    else if (c.name === "references") next.appendChild(referencesCard(c));
    else next.appendChild(deviceCard(c));
  });
  (doc.devices || []).forEach(c => next.appendChild(deviceCard(c)));
  next.appendChild(logCard(doc.log || []));
  cards.replaceChildren ? cards.replaceChildren(next) : (cards.textContent = "", cards.appendChild(next));
  document.getElementById("refreshed").textContent = "Обновлено: " + new Date().toLocaleTimeString("ru-RU");
  document.getElementById("failure").textContent = "";
  document.body.dataset.refreshed = String(Number(document.body.dataset.refreshed || 0) + 1);
}
function load() {
  return fetch("/api/diagnostics", { cache: "no-store" })
    .then(r => { if (!r.ok) throw new Error("HTTP " + r.status); return r.json(); })
    .then(render)
    .catch(e => { document.getElementById("failure").textContent = "Не удалось получить данные: " + e.message; });
}
function refresh() {
  load().finally(() => setTimeout(refresh, REFRESH_MS));
}
refresh();
</script>
</body>
</html>
)html";
// clang-format on

} // namespace

namespace DiagnosticsPage {

// Returns the page with its refresh interval filled in; with RefreshSeconds 5 the script line
// becomes "const REFRESH_MS = 5 * 1000;", so the page polls every five seconds.
QByteArray html()
{
    // A function-local static, so the substitution runs once and every later call returns the same
    // bytes; replace() changes every occurrence, and the page holds one placeholder.
    static const QByteArray page = QByteArray(Page).replace("%REFRESH%", QByteArray::number(RefreshSeconds));
    return page;
}

} // namespace DiagnosticsPage
