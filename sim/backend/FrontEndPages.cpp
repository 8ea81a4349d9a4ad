/*
 * Builds the HTML pages, the script and the style sheet of a browser front-end that the simulator
 * serves. Each page goes through page(), which wraps a body in a shared head that links the style
 * sheet and the script at fixed static paths. panel() adds sections whose data-source attribute
 * the script fetches and prints, both on load and when the refresh button is pressed. The
 * client-scoped paths all derive from clientFolder(), and each function that puts a pos id into a
 * page first passes it through safePosId().
 */
#include "FrontEndPages.h"

#include <QRegularExpression>

namespace FrontEnd {

namespace {
const QString ScriptPath = QStringLiteral("/tallyra_common/dktapp/off/static/app.js");
const QString StylePath = QStringLiteral("/tallyra_common/dktapp/off/static/app.css");
const QString StatusPath = QStringLiteral("/tallyra_common/dktapp/off/status");
const QString SettingsPath = QStringLiteral("/api/settings");

// The title is HTML-escaped here, but the body goes in as it is, so callers escape anything they
// insert into it.
QString page(const QString& title, const QString& body)
{
    // The multi-argument arg() fills all four markers in one pass, so a "%2" inside the body stays
    // text instead of being replaced.
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>%1</title>
<link rel="stylesheet" href="%2">
<script src="%3" defer></script>
</head>
<body>
<header>Велтис.маркет · симулятор сервера</header>
<main>
%4
</main>
</body>
</html>
)")
        .arg(title.toHtmlEscaped(), StylePath, ScriptPath, body);
}

// A block that the script fills with the answer of `source`.
QString panel(const QString& title, const QString& source)
{
    // The script reads data-source as a URL, so the source is escaped for the attribute just like
    // the title.
    return QStringLiteral(R"(<section><h2>%1</h2><pre data-source="%2">…</pre></section>
)")
        .arg(title.toHtmlEscaped(), source.toHtmlEscaped());
}
} // namespace

QString clientFolder(int clientNumber)
{
    // For client 7 this gives "/id7/addons/retail_tablet/"; the trailing slash lets the helpers
    // below append directly.
    return QStringLiteral("/id") + QString::number(clientNumber) + QStringLiteral("/addons/retail_tablet/");
}

QString homePath(int clientNumber, const QString& posId)
{
    // Client 7 and pos "15" give "/id7/addons/retail_tablet/15/home.php".
    return clientFolder(clientNumber) + posId + QStringLiteral("/home.php");
}

QString goodsPath(int clientNumber, const QString& posId)
{
    return clientFolder(clientNumber) + posId + QStringLiteral("/goods.php");
}

QString envPath(int clientNumber, const QString& posId)
{
    return clientFolder(clientNumber) + posId + QStringLiteral("/env");
}

QString enterPath(int clientNumber)
{
    // This path is not per pos; the pos travels as a query item instead, as loginPage() shows.
    return clientFolder(clientNumber) + QStringLiteral("enter.php");
}

QString logoutPath(int clientNumber)
{
    return clientFolder(clientNumber) + QStringLiteral("logout.php");
}

QString safePosId(const QString& posId)
{
    // Static so that the expression is compiled once; each character outside the class is removed,
    // not replaced.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    // Copied first because remove() works in place; for example, "1<b>" becomes "1b", and an id
    // made only of such characters becomes empty.
    return QString(posId).remove(unsafe);
}

QByteArray rootPage()
{
    return page(QStringLiteral("Велтис.маркет"), QStringLiteral(R"(<h1>Сервер Велтис.маркет (симулятор)</h1>
<p><a href="/addons/retail_tablet/login.php">Вход для кассира</a></p>
)"))
        .toUtf8();
}

QByteArray registrationPage()
{
    return page(QStringLiteral("Регистрация"), QStringLiteral(R"(<h1>Регистрация</h1>
<p>Регистрация новых магазинов в симуляторе не выполняется.</p>
<p><a href="/addons/retail_tablet/login.php">Вход для кассира</a></p>
)"))
        .toUtf8();
}

QByteArray loginPage(int clientNumber, const QString& posId)
{
    const QString pos = safePosId(posId);
    // For client 7 and pos "15" this gives "/id7/addons/retail_tablet/enter.php?pos_id=15", which
    // is where the script goes after a successful login.
    const QString next = enterPath(clientNumber) + QStringLiteral("?pos_id=") + pos;
    const QString body = QStringLiteral(R"(<h1>Вход для кассира</h1>
<form id="login-form" data-next="%1">
<label>Логин <input name="login" autocomplete="username" required></label>
<label>Пароль <input name="password" type="password" autocomplete="current-password" required></label>
<button type="submit">Войти</button>
</form>
<p id="login-result"></p>
%2)")
                             .arg(next.toHtmlEscaped(), panel(QStringLiteral("Состояние кассы"), StatusPath));
    return page(QStringLiteral("Вход"), body).toUtf8();
}

QByteArray homePage(int clientNumber, const QString& posId, const QString& staticVersion)
{
    const QString pos = safePosId(posId);
    // "till.php" and "goods.php" are relative links, so they resolve against the home page's own
    // folder.
    const QString body = QStringLiteral(R"(<h1>Касса %1, клиент id%2</h1>
<p>Версия статики: <span id="static-version">%3</span></p>
<nav><button id="refresh" type="button">Обновить</button>
<a href="till.php">Касса (магазин)</a> <a href="goods.php">Товары</a> <a href="%4">Выход</a></nav>
%5%6%7<section><h2>Cookie</h2><pre id="cookies">…</pre></section>
)")
                             .arg(pos.toHtmlEscaped(), QString::number(clientNumber), staticVersion.toHtmlEscaped(),
                                  logoutPath(clientNumber), panel(QStringLiteral("Состояние кассы"), StatusPath),
                                  panel(QStringLiteral("Настройки кассы"), SettingsPath),
                                  panel(QStringLiteral("Окружение"), envPath(clientNumber, pos)));
    return page(QStringLiteral("Касса"), body).toUtf8();
}

QByteArray goodsPage(int clientNumber, const QString& posId)
{
    const QString pos = safePosId(posId);
    // The pos is already reduced by safePosId() and the client number is digits, so homePath()
    // goes in unescaped; "3,2%" is left alone by arg() because a percent sign followed by "<" is
    // not a marker.
    const QString body = QStringLiteral(R"(<h1>Товары</h1>
<table><tr><th>Товар</th><th>Цена</th></tr>
<tr><td>Хлеб пшеничный</td><td>45,00</td></tr>
<tr><td>Молоко 3,2%</td><td>89,90</td></tr>
</table>
<p><a href="%1">На главную</a></p>
)")
                             .arg(homePath(clientNumber, pos));
    return page(QStringLiteral("Товары"), body).toUtf8();
}

QByteArray script(const QString& staticVersion)
{
    // Versions come from the simulator's own settings; quotes would end the comment line only.
    QString version = staticVersion;
    // The version lands in a "//" comment line of the script, and a line break would let the rest
    // of that line run as code.
    version.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    // On load, the script fills every [data-source] panel and the cookie view. On the login page
    // it posts the form as JSON to the login endpoint and, on a 2xx answer, goes to the form's
    // data-next address.
    return QStringLiteral(R"JS(// Tallyra front-end (simulated), static version %1
(function () {
  'use strict';

  function pretty(text) {
    try {
      return JSON.stringify(JSON.parse(text), null, 2);
    } catch (error) {
      return text;
    }
  }

  // Bodies that arrive gzip-compressed without a content encoding are inflated here.
  async function bodyText(response) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > 2 && bytes[0] === 0x1f && bytes[1] === 0x8b && typeof DecompressionStream === 'function') {
      const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
      return new Response(stream).text();
    }
    return new TextDecoder('utf-8').decode(bytes);
  }

  async function load(element) {
    const url = element.getAttribute('data-source');
    try {
      const response = await fetch(url, {credentials: 'same-origin', cache: 'no-store'});
      element.textContent = response.status + ' ' + url + '\n' + pretty(await bodyText(response));
      element.className = response.ok ? 'ok' : 'failed';
    } catch (error) {
      element.textContent = url + ': ' + error;
      element.className = 'failed';
    }
  }

  function refresh() {
    document.querySelectorAll('[data-source]').forEach(load);
    const cookies = document.getElementById('cookies');
    if (cookies) {
      cookies.textContent = document.cookie || '(нет)';
    }
  }

  async function login(event) {
    event.preventDefault();
    const form = event.target;
    const result = document.getElementById('login-result');
    const body = JSON.stringify({login: form.elements.login.value, password: form.elements.password.value});
    try {
      const response = await fetch('/webapi/login.php', {
        method: 'POST',
        headers: {'Content-Type': 'application/json;charset=UTF-8'},
        body: body,
        credentials: 'same-origin'
      });
      const text = await response.text();
      if (response.ok) {
        window.location.href = form.getAttribute('data-next');
        return;
      }
      result.textContent = 'Ошибка входа: ' + response.status + ' ' + text;
    } catch (error) {
      result.textContent = 'Ошибка входа: ' + error;
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    refresh();
    const form = document.getElementById('login-form');
    if (form) {
      form.addEventListener('submit', login);
    }
    const again = document.getElementById('refresh');
    if (again) {
      again.addEventListener('click', refresh);
    }
  });
})();
)JS")
        .arg(version)
        .toUtf8();
}

QByteArray styleSheet(const QString& staticVersion)
{
    QString version = staticVersion;
    version.remove(QStringLiteral("*/"));
    return QStringLiteral(R"(/* Tallyra front-end (simulated), static version %1 */
body { font-family: sans-serif; margin: 0; background: #f4f6f8; color: #1d2730; }
header { background: #2b5d8a; color: #fff; padding: 0.6em 1em; }
main { padding: 1em; max-width: 60em; }
form label { display: block; margin: 0.4em 0; }
section { background: #fff; border: 1px solid #d5dbe1; margin: 1em 0; padding: 0.5em 1em; }
pre { white-space: pre-wrap; word-break: break-word; }
pre.ok { color: #1d4d1d; }
pre.failed { color: #8a1f1f; }
)")
        .arg(version)
        .toUtf8();
}

} // namespace FrontEnd
