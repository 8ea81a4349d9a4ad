/*
 * Relays commands between the backend and the UTM. start() loops until the thread is asked to
 * stop: it logs in when not authorised, then long-polls the backend's events URL, runs each
 * command addressed to this pos_id against the UTM and posts the UTM's answer to the answer URL.
 * login() fills m_eventsUrl, m_answerUrl and m_session, which every later request relies on.
 * waitEvent's result code decides whether start() resets the error count, pauses after a UTM
 * failure, or drops authorisation so the next round logs in again. All requests share one
 * BackendClient created on first use.
 */
#include "Egais.h"

#include "BackendClient.h"
#include "BackendSession.h"
#include "Log.h"
#include "LogScrub.h"
#include "Masking.h"
#include "TimedWait.h"
#include "UtmUpload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace {

// The placeholders as they appear, percent-encoded, in the URL patterns the login answer carries.
const QString ClientNumberPlaceholder = QStringLiteral("%7B%2A%2A%2A%7D");
const QString PosIdPlaceholder = QStringLiteral("%7B%2A%2A%7D");
const QString ClientIdPlaceholder = QStringLiteral("%7B%2A%7D");
// The backend's answer to a poll with a session it does not know.
constexpr int NotAuthorizedCode = 10;

QString jsonText(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

// A missing or non-numeric "pos_id" reads as 0.
int integerOf(const QJsonValue& value)
{
    if (value.isDouble())
        return static_cast<int>(value.toDouble());
    if (value.isString())
        return value.toString().trimmed().toInt();
    return 0;
}

} // namespace

Egais::Egais(QObject* parent) : QObject(parent) {}

void Egais::setLogin(const QString& login)
{
    m_login = login;
    tDebug() << "Set egais login: " << login;
}

void Egais::setPassword(const QString& password)
{
    m_password = password;
    tDebug() << "Set egais password: " << Masking::secret(password);
}

void Egais::setPauses(int loginRetryMs, int errorMs, int commandMs)
{
    m_loginRetryPauseMs = loginRetryMs;
    m_errorPauseMs = errorMs;
    m_commandPauseMs = commandMs;
}

void Egais::setTimeouts(int pollMs, int backendMs, int utmMs)
{
    m_pollTimeoutMs = pollMs;
    m_backendTimeoutMs = backendMs;
    m_utmTimeoutMs = utmMs;
}

// Checks the interruption flag of the thread this object lives in, so start() must run in that
// thread for a stop request to reach the loop.
bool Egais::isStopping() const
{
    return thread()->isInterruptionRequested();
}

// Every "id" is removed from the client id to get the client number. With client id "id42" and pos
// id 3, the two placeholders become "42" and "3". The client-id placeholder is left as it is.
QString Egais::eventsUrlFrom(QString pattern, const QString& clientId, int posId)
{
    QString clientNumber = clientId;
    clientNumber.remove(QStringLiteral("id"));
    pattern.replace(ClientNumberPlaceholder, clientNumber);
    pattern.replace(PosIdPlaceholder, QString::number(posId));
    return pattern;
}

QString Egais::answerUrlFrom(QString pattern, const QString& clientId)
{
    return pattern.replace(ClientIdPlaceholder, clientId);
}

// When parseSession finds no session in the header, the previous one is kept, so a login answer
// without Set-Cookie does not clear it.
QString Egais::sessionFrom(const QString& setCookie, const QString& previous)
{
    const QString session = BackendClient::parseSession(setCookie);
    return session.isEmpty() ? previous : session;
}

// An "xml" object with a string "url" makes the command an upload, whatever its method. Otherwise
// the method, compared case-insensitively, picks POST or DELETE, and anything else, including a
// missing method, is GET.
Egais::RequestKind Egais::requestKind(const QJsonObject& element)
{
    const QJsonValue xml = element.value(QStringLiteral("xml"));
    if (xml.isObject() && xml.toObject().value(QStringLiteral("url")).isString())
        return RequestKind::Upload;
    const QString method =
        element.value(QStringLiteral("command")).toObject().value(QStringLiteral("method")).toString().toUpper();
    if (method == QLatin1String("POST"))
        return RequestKind::Post;
    if (method == QLatin1String("DELETE"))
        return RequestKind::Delete;
    return RequestKind::Get;
}

BackendClient* Egais::client()
{
    // Created on first use, in the relay's own thread, where its replies are handled.
    if (!m_client)
        m_client = new BackendClient(this);
    return m_client;
}

QNetworkRequest Egais::backendRequest(const QUrl& url, bool withSession, bool json) const
{
    QNetworkRequest request = BackendSession::request(url, m_sslConfiguration, withSession ? m_session : QString());
    if (json)
        request.setRawHeader("Content-Type", BackendSession::JsonContentType);
    return request;
}

void Egais::pause(int ms)
{
    TimedWait::pauseUnlessInterrupted(ms);
}

void Egais::start()
{
    while (!isStopping()) {
        tInfo() << "Запускается цикл для ЕГАИС";
        if (!m_authorized) {
            tInfo() << "Необходима авторизация";
            // After a failed login, a pending stop ends the loop at once instead of pausing.
            if (!login()) {
                if (isStopping())
                    break;
                tCritical() << "Ошибка авторизации";
                pause(m_loginRetryPauseMs);
                continue;
            }
            tInfo() << "Авторизация пройдена успешно";
            m_authorized = true;
        }

        tInfo() << "Жду запросы от Tallyra";
        // A stop requested during the poll ends the loop without acting on the result.
        const int result = waitEvent();
        if (isStopping())
            break;
        switch (result) {
        case Handled:
            tInfo() << "Запрос успешно обработан";
            // Only Handled and NoCommand reset the repeated-error count. UtmUnreachable keeps both
            // the count and the login, since the backend side answered.
            m_repeatedErrorCount = 0;
            break;
        case NoCommand:
            tInfo() << "Timeout получения команды от Tallyra";
            m_repeatedErrorCount = 0;
            break;
        case UtmUnreachable:
            tCritical() << "Ошибка обработки запроса ЕГАИС в УТМ";
            emit utmError();
            pause(m_errorPauseMs);
            break;
        // Failed, NotAuthorized and any other code clear m_authorized, so the next round logs in
        // again after the pause.
        default:
            tCritical() << "Ошибка обработки запроса ЕГАИС";
            ++m_repeatedErrorCount;
            m_authorized = false;
            tInfo() << "Количество повторных ошибок: " << m_repeatedErrorCount;
            pause(m_errorPauseMs);
            break;
        }
    }
}

// A refused-credentials reply also emits authError, and every failure emits loginFailed with the
// outcome text. On success, the URLs and the session are taken from the answer.
bool Egais::login()
{
    tInfo() << "Авторизация на сервере";
    const BackendReply reply =
        BackendSession::login(*client(), m_backendUrl, m_sslConfiguration, m_login, m_password, m_backendTimeoutMs);
    tInfo() << "Ответ авторизации (Egais): " << BackendSession::outcome(reply);
    if (!reply.ok()) {
        if (BackendSession::credentialsRefused(reply))
            emit authError();
        emit loginFailed(BackendSession::outcome(reply));
        tCritical() << "Ошибка авторизации";
        return false;
    }

    const QJsonDocument answer = QJsonDocument::fromJson(reply.body);
    tDebug() << "Ответ от сервера: " << LogScrub::text(jsonText(answer));
    // A 200 without "urls" leaves both URLs empty: the next poll fails and a new login follows.
    const QJsonObject urls = answer.object().value(QStringLiteral("urls")).toObject();
    m_eventsUrl = eventsUrlFrom(urls.value(QStringLiteral("egais_events")).toString(), m_clientId, m_posId);
    m_answerUrl = answerUrlFrom(urls.value(QStringLiteral("egais_events_from_egais")).toString(), m_clientId);
    m_session = sessionFrom(QString::fromUtf8(reply.rawHeader("Set-Cookie")), m_session);
    tInfo() << "Успешная авторизация";
    tInfo() << "Egais events URL: " << m_eventsUrl;
    tInfo() << "Egais events from egais URL: " << m_answerUrl;
    tInfo() << "Сессия: " << Masking::secret(m_session);
    emit loggedIn();
    return true;
}

int Egais::waitEvent()
{
    tInfo() << "Отправляю запрос к Tallyra для получения комманд УТМ " << m_eventsUrl;
    const BackendReply reply =
        client()->send(backendRequest(QUrl(m_eventsUrl), true, true), QByteArrayLiteral("GET"), {}, m_pollTimeoutMs);
    tInfo() << "Ответ от Tallyra получен. Error: " << BackendSession::outcome(reply);
    if (!reply.ok()) {
        // A 504 means the long poll ended without commands, so it counts as NoCommand rather than
        // an error.
        if (reply.error == QNetworkReply::UnknownServerError && reply.status == 504) {
            tInfo() << "Tmeout получения команды для ЕГАИС";
            return NoCommand;
        }
        return Failed;
    }

    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    tDebug() << jsonText(document);
    if (!document.isObject()) {
        tCritical() << "Комманда для ЕГАИС должна быть в формате JSON";
        return Failed;
    }
    const QJsonObject answer = document.object();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    const QJsonValue code = error.toObject().value(QStringLiteral("code"));
    // Code 10 maps to NotAuthorized, which start() handles by logging in again.
    if (error.isObject() && code.isDouble() && code.toDouble() == NotAuthorizedCode) {
        tWarning() << "Пользователь не авторизирован";
        return NotAuthorized;
    }
    if (!answer.value(QStringLiteral("data")).isArray()) {
        tWarning() << "Комманда для ЕГАИС должна содержать данные";
        return Failed;
    }

    const QJsonArray data = answer.value(QStringLiteral("data")).toArray();
    // Commands run in order, and the first failure ends the batch with its code, leaving later
    // commands for the next poll. A non-object element fails the batch. Commands for another
    // pos_id are skipped without an answer.
    for (int i = 0; i < data.size(); ++i) {
        if (!data.at(i).isObject())
            return Failed;
        const QJsonObject element = data.at(i).toObject();
        const QJsonValue posId = element.value(QStringLiteral("command")).toObject().value(QStringLiteral("pos_id"));
        if (integerOf(posId) != m_posId) {
            tInfo() << "Пропускаю комманду ЕГАИС из-за несоответсвия pos id";
            continue;
        }
        const UtmAnswer utm = executeUtmCommand(element);
        if (utm.result != Handled)
            return utm.result;
        const int sent = sendUtmAnswer(element.value(QStringLiteral("command")).toObject(), utm.answer);
        if (sent != Handled)
            return sent;
        // The pause falls only between commands, not after the last one.
        if (i + 1 < data.size())
            pause(m_commandPauseMs);
        // A stop mid-batch returns Failed, but start() sees the stop and exits without counting an
        // error.
        if (isStopping())
            return Failed;
    }
    return Handled;
}

Egais::UtmAnswer Egais::executeUtmCommand(const QJsonObject& element)
{
    UtmAnswer result;
    const QJsonValue commandValue = element.value(QStringLiteral("command"));
    const QJsonObject command = commandValue.toObject();
    if (!commandValue.isObject() || !command.value(QStringLiteral("url")).isString()) {
        tWarning() << "Не найдена комманда УТМ";
        return result;
    }
    if (!command.value(QStringLiteral("method")).isString()) {
        tWarning() << "Не найден HTTP метод для УТМ";
        return result;
    }
    const QUrl target(command.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    tInfo() << "Отправляю запрос в УТМ " << target.toString();

    // A timeout of 0 or less falls back to UtmUpload::TimeoutMs. A value such as 15000 is used as
    // it is.
    const int limit = m_utmTimeoutMs > 0 ? m_utmTimeoutMs : UtmUpload::TimeoutMs;
    BackendReply reply;
    const RequestKind kind = requestKind(element);
    // The XML is first fetched from the backend with the session. If that fetch fails, its code is
    // returned without contacting the UTM, and start() treats it as a backend error.
    if (kind == RequestKind::Upload) {
        tInfo() << "Запрос в УТМ методом POST с XML файлом";
        QByteArray xml;
        const QJsonObject xmlSource = element.value(QStringLiteral("xml")).toObject();
        const int fetched = fetchUtmXml(QUrl(xmlSource.value(QStringLiteral("url")).toString()), &xml);
        if (fetched != Handled) {
            result.result = fetched;
            return result;
        }
        reply = UtmUpload::post(*client(), target, xml, limit);
    } else {
        const QByteArray verb = kind == RequestKind::Post     ? QByteArrayLiteral("POST")
                                : kind == RequestKind::Delete ? QByteArrayLiteral("DELETE")
                                                              : QByteArrayLiteral("GET");
        tInfo() << "Запрос в УТМ методом " << QString::fromLatin1(verb);
        reply = client()->send(UtmUpload::request(target), verb, QByteArray(), limit);
    }
    tInfo() << "Получен ответ от УТМ. Error: " << BackendSession::outcome(reply);

    if (reply.ok()) {
        result.answer = reply.body;
        tDebug() << QString::fromUtf8(result.answer);
        emit utmConnectionSuccess();
        result.result = Handled;
        return result;
    }
    // A 500 reply means the UTM was reached, so its body is relayed and the batch goes on. Every
    // other failure, a timeout included, gives UtmUnreachable.
    if (!reply.timedOut && reply.error == QNetworkReply::InternalServerError && reply.status == 500) {
        // The UTM's error document goes to the backend like any other answer.
        result.answer = reply.body;
        tWarning() << "Ошибка ЕГАИС";
        tWarning() << QString::fromUtf8(result.answer);
        emit utmConnectionSuccess();
        result.result = Handled;
        return result;
    }
    tWarning() << "Ошибка связи с ЕГАИС";
    emit utmConnectionError();
    result.result = UtmUnreachable;
    return result;
}

int Egais::fetchUtmXml(const QUrl& url, QByteArray* xml)
{
    tInfo() << "Получаю XML для УТМ " << url.toString();
    const BackendReply reply =
        client()->send(backendRequest(url, true, false), QByteArrayLiteral("GET"), {}, m_backendTimeoutMs);
    tInfo() << "XML для УТМ получен. Error: " << BackendSession::outcome(reply);
    if (!reply.ok()) {
        tWarning() << "Ошибка получения XML для УТМ";
        return Failed;
    }
    *xml = reply.body;
    tInfo() << "XML для УТМ получен";
    return Handled;
}

// The body pairs the original command object with the UTM's reply as a string under answer.data.
// Only a JSON answer whose "result" is the string "ok" counts as delivered. Any other answer, even
// with HTTP success, gives Failed.
int Egais::sendUtmAnswer(const QJsonObject& command, const QByteArray& answer)
{
    tInfo() << "Отправляю ответ от УТМ на сервер Tallyra " << m_answerUrl;
    const QJsonObject body{
        {QStringLiteral("command"), command},
        {QStringLiteral("answer"), QJsonObject{{QStringLiteral("data"), QString::fromUtf8(answer)}}}};
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Indented);
    tDebug() << QString::fromUtf8(text);
    const BackendReply reply = client()->send(backendRequest(QUrl(m_answerUrl), true, true), QByteArrayLiteral("POST"),
                                              text, m_backendTimeoutMs);
    tInfo() << "Ответ от УТМ отправлен. Error: " << BackendSession::outcome(reply);
    if (!reply.ok()) {
        tWarning() << "Ошибка отправки ответа от УТМ, ответ от сервера: " << QString::fromUtf8(reply.body);
        return Failed;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    tDebug() << jsonText(document);
    if (document.object().value(QStringLiteral("result")).toString() == QLatin1String("ok") &&
        document.object().value(QStringLiteral("result")).isString()) {
        tInfo() << "Ответ от УТМ успешно отправлен";
        return Handled;
    }
    tWarning() << "Ошибка отправки ответа от УТМ";
    return Failed;
}
