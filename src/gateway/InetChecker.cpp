/*
 * Polls the backend's configuration document and turns each answer into a connected or
 * disconnected state. check() refuses to overlap a running check, attempt() sends one GET through
 * BackendClient, and attempted() passes a 200 answer to connectionUp() and anything else to
 * connectionDown(). connectionDown() either schedules another attempt or reports the loss.
 * finishCheck() clears the running flag and emits onFinish() only once no repeat is pending, so
 * one check may span several attempts. On success the document's fields go into Settings and
 * AppStatus before any signal is emitted.
 */
#include "InetChecker.h"

#include "AppStatus.h"
#include "BackendClient.h"
#include "Log.h"
#include "Settings.h"
#include "TimedWait.h"
#include "VersionNumber.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>

namespace {
// The strings of a JSON array; other elements are skipped.
QStringList stringList(const QJsonArray& array)
{
    QStringList result;
    for (const QJsonValue& value : array) {
        if (value.isString())
            result.append(value.toString());
    }
    return result;
}

// The text of a string value; any other value gives an empty string.
QString stringOf(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}
} // namespace

InetChecker::InetChecker(QObject* parent) : QObject(parent), m_backend(new BackendClient(this)) {}

// Only an active timer is restarted, so a running checker uses the new interval from now on;
// before start() the value is only stored.
void InetChecker::setInterval(int ms)
{
    m_intervalMs = ms;
    if (m_timer && m_timer->isActive())
        m_timer->start(TimedWait::limit(m_intervalMs));
}

void InetChecker::start()
{
    // The timer is created and connected once, so calling start() again restarts the countdown
    // without adding a second connection to check().
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &InetChecker::check);
    }
    m_timer->start(TimedWait::limit(m_intervalMs));
}

QString InetChecker::runningVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // Falls back to the compiled-in TALLYRA_VERSION when no application version has been set.
    return version.isEmpty() ? QStringLiteral(TALLYRA_VERSION) : version;
}

bool InetChecker::check()
{
    // A check already running is not disturbed; its outcome arrives later with onFinish().
    if (m_checking) {
        tDebug() << "Проверка соединения уже выполняется";
        return m_connected;
    }
    // Set before the request because the answer comes later through the callback; only
    // finishCheck() clears it.
    m_checking = true;
    attempt();
    return m_connected;
}

void InetChecker::attempt()
{
    tDebug() << "Запускаю проверку соединения с сервером №" << m_attempt << " " << m_url.toString();
    QNetworkRequest request(m_url);
    request.setSslConfiguration(m_sslConfiguration);
    // A GET with an empty body, limited to m_timeoutMs; the answer goes to attempted().
    m_backend->call(request, QByteArrayLiteral("GET"), QByteArray(), m_timeoutMs, this,
                    [this](const BackendReply& answer) { attempted(answer); });
}

void InetChecker::attempted(const BackendReply& answer)
{
    if (answer.ok(200)) {
        noteAttempt(true, QString());
        connectionUp(answer.body);
        finishCheck();
        return;
    }
    QString error;
    // The error text is chosen in this order: time-out first, then a network error, otherwise the
    // status alone, e.g. "HTTP 503".
    if (answer.timedOut)
        error = QStringLiteral("нет ответа за %1 мс").arg(m_timeoutMs);
    else if (answer.error != QNetworkReply::NoError)
        error = answer.errorString;
    else
        error = QStringLiteral("HTTP %1").arg(answer.status);
    noteAttempt(false, error);
    // While a repeat is scheduled the check stays running (m_checking stays true), so timer ticks
    // start no second check until the last attempt ends.
    if (!connectionDown(answer.timedOut))
        finishCheck();
}

void InetChecker::finishCheck()
{
    // Cleared after the first check whatever its outcome; until then connectionDown() reports a
    // failure even though m_connected starts false.
    m_firstCheckPending = false;
    m_checking = false;
    emit onFinish();
}

void InetChecker::noteAttempt(bool ok, const QString& error)
{
    m_lastCheck = {QDateTime::currentDateTimeUtc(), ok, error};
    // m_lastFailure is only overwritten on failure, so it keeps the last failure through later
    // successes.
    if (!ok)
        m_lastFailure = m_lastCheck;
}

void InetChecker::connectionUp(const QByteArray& body)
{
    tDebug() << "Соединения с сервером есть";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Bad JSON is only logged: the link still counts as up, and object() of a non-object document
    // is empty, so nothing is stored.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        tWarning() << "Некорректный Json в ответе: " << QString::fromUtf8(body);

    // Everything the document carries is stored before anyone hears of the connection.
    const Announcements announced = storeConfiguration(document.object());
    const bool changed = !m_connected;
    // The time is taken on a change of state, or the first time any state is known.
    if (changed || !m_stateSince.isValid())
        m_stateSince = QDateTime::currentDateTimeUtc();
    m_connected = true;
    // A later series of failures starts again with the full number of attempts.
    m_attempt = 0;
    if (changed)
        emit inetConnected();
    if (announced.staticVersion)
        emit staticNewVersion();
    if (!announced.appVersion.isEmpty())
        emit appNewVersion(announced.appVersion);
}

bool InetChecker::connectionDown(bool timedOut)
{
    if (timedOut)
        tWarning() << "Таймаут соединения с сервером.";
    else
        tWarning() << "Соединение с сервером отсутствует";

    // Already down and past the first check: no retries and no signal, and the check ends at once.
    if (!m_connected && !m_firstCheckPending)
        return false;
    // With m_retryCount 3, attempts 0 and 1 fail and are repeated, and the failure of attempt 2
    // reports the loss: three attempts in all. A count of 1 or less reports after the first
    // failure.
    if (m_attempt < m_retryCount - 1) {
        ++m_attempt;
        // After a time-out the time-out itself was the pause.
        QTimer::singleShot(timedOut ? 0 : TimedWait::limit(m_timeoutMs), Qt::PreciseTimer, this, &InetChecker::attempt);
        return true;
    }
    m_attempt = 0;
    // Same rule as in connectionUp(): set on a change, or the first time a state is known.
    if (m_connected || !m_stateSince.isValid())
        m_stateSince = QDateTime::currentDateTimeUtc();
    m_connected = false;
    emit inetDisconnected();
    return false;
}

// Each key is applied only when it has the expected type; absent or mistyped keys leave the stored
// settings as they were. A numeric static_version is stored as its text. All four settings groups
// are synced whatever was found.
InetChecker::Announcements InetChecker::storeConfiguration(const QJsonObject& document) const
{
    Settings& settings = Settings::instance();
    Announcements announced;

    const QJsonValue staticVersion = document.value(QStringLiteral("static_version"));
    if (staticVersion.isString() || staticVersion.isDouble()) {
        AppStatus::instance().setStaticVersion(staticVersion.toVariant().toString());
        announced.staticVersion = true;
    }
    const QJsonValue staticFiles = document.value(QStringLiteral("static"));
    if (staticFiles.isArray())
        settings.cache()->setStaticFiles(stringList(staticFiles.toArray()));

    // Missing or non-object levels give empty objects, so the chain yields an empty string and the
    // help URL is kept.
    const QString help = stringOf(document.value(QStringLiteral("help")).toObject().value(QStringLiteral("index")));
    if (!help.isEmpty())
        settings.appServer()->setHelpUrl(help);

    announced.appVersion = storeInstaller(document);

    const QJsonValue preload = document.value(QStringLiteral("preload"));
    if (preload.isArray())
        settings.cache()->setPreloadFiles(stringList(preload.toArray()));

    const QString dataUrl = stringOf(document.value(QStringLiteral("shtrihm"))
                                         .toObject()
                                         .value(QStringLiteral("urls"))
                                         .toObject()
                                         .value(QStringLiteral("data")));
    if (!dataUrl.isEmpty())
        settings.shtrihm()->setDataUrl(dataUrl);

    settings.cache()->sync();
    settings.appServer()->sync();
    settings.tallyra()->sync();
    settings.shtrihm()->sync();
    return announced;
}

// Returns a version to announce only when autoupdate is on, the published version is newer than
// the running one, and it differs from the last one stored. Pre-release mode reads the "unstable"
// object inside "installer"; otherwise it reads "installer" itself. Example: running 1.4.0,
// published 1.5.0, last stored 1.5.0 gives no announcement, but the URL and hash are written
// again.
QString InetChecker::storeInstaller(const QJsonObject& document) const
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    if (!tallyra->autoupdateOn())
        return QString();

    const bool preRelease = tallyra->autoupdatePrerelease();
    const QJsonObject installer = document.value(QStringLiteral("installer")).toObject();
    const QJsonObject entry = preRelease ? installer.value(QStringLiteral("unstable")).toObject() : installer;
    const QString published = stringOf(entry.value(QStringLiteral("version")));
    if (published.isEmpty() || !VersionNumber(published).isNewerThan(VersionNumber(runningVersion())))
        return QString();

    QString announced;
    if (VersionNumber(published).differsFrom(VersionNumber(tallyra->lastAppVersion()))) {
        if (preRelease)
            tInfo() << "Обнаружена новая предварительная версия приложения " << published;
        else
            tInfo() << "Обнаружена новая версия приложения " << published;
        announced = published;
    }
    // Written even when nothing is announced, so the URL and hash always follow the latest
    // document.
    tallyra->setLastAppVersion(published);
    tallyra->setLastAppInstallerUrl(entry.value(QStringLiteral("url")).toString());
    // Kept with the URL it belongs to (empty when the document gives none), so the
    // updater checks the file it downloads against the document that announced it.
    tallyra->setLastAppInstallerSha256(stringOf(entry.value(QStringLiteral("sha256"))).trimmed().toLower());
    return announced;
}
