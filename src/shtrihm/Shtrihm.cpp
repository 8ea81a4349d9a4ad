/*
 * Moves report files between the Shtrih-M exchange folder and the backend, and fetches the
 * settings file back into that folder. push() and pull() each log in through loginSession(), then
 * send their GET or per-file POST requests through the BackendClient from client(); the timer made
 * by start() drives push(). Reports travel in two steps: collectReports() renames them into the
 * temporary folder, and only when every rename worked are the transactions flag raised and the
 * waiting files uploaded, each deleted after a good answer. A 301 stop answer on upload sets
 * m_stopped, which no member clears, so every later push only re-emits the last message.
 */
#include "Shtrihm.h"

#include "BackendClient.h"
#include "BackendSession.h"
#include "Log.h"
#include "Masking.h"
#include "MultipartBody.h"
#include "TimedWait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

// Compared with the lower-cased file name, so "A.REP" counts as a report too.
const QString ReportSuffix = QStringLiteral(".rep");

// Creates an empty file; false when it cannot be written.
bool createEmpty(const QString& path)
{
    // WriteOnly truncates an existing file to zero length, so the result is empty either way.
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

Shtrihm::Shtrihm(QObject* parent) : QObject(parent) {}

QUrl Shtrihm::dataUrlFrom(const QUrl& baseUrl, QString pathTemplate, const QString& clientId, int posId)
{
    pathTemplate.replace(QStringLiteral("{client}"), clientId);
    pathTemplate.replace(QStringLiteral("{pos}"), QString::number(posId));
    QUrl url = baseUrl;
    url.setPath(pathTemplate);
    return url;
}

// One part named "data" carrying the file name and the raw bytes; uploadFile must put the same
// Boundary into the Content-Type header.
QByteArray Shtrihm::uploadBody(const QString& fileName, const QByteArray& data)
{
    return MultipartBody::write({{"data", fileName.toUtf8(), "application/octet-stream", data}}, Boundary,
                                MultipartBody::Lf);
}

// Only a 500 whose "error_code" is the number 301 stops uploads: a 404, a 500 with 302, or the
// code sent as the string "301" all give a null string, as does a body that is not a JSON object.
// Null versus empty matters, since uploadFile tests isNull().
QString Shtrihm::stopMessage(int status, const QByteArray& body)
{
    if (status != 500)
        return QString();
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue code = answer.value(QStringLiteral("error_code"));
    if (!code.isDouble() || code.toDouble() != StopErrorCode)
        return QString();
    const QJsonValue message = answer.value(QStringLiteral("error_message"));
    // Not null: the stop holds even when the backend names no reason.
    return message.isString() ? message.toString() : QStringLiteral("");
}

// Parented to this object, so it is deleted with it.
BackendClient* Shtrihm::client()
{
    // Created on first use, in the exchange's own thread, where its replies are handled.
    if (!m_client)
        m_client = new BackendClient(this);
    return m_client;
}

// Reads the flag of the thread the object lives in; push() checks it between steps so a quitting
// thread stops after the current file.
bool Shtrihm::isStopping() const
{
    return thread()->isInterruptionRequested();
}

QFileInfoList Shtrihm::filesOf(const QFileInfo& folder)
{
    return QDir(folder.absoluteFilePath())
        .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
}

// Made here, in the thread that runs start(), so the timer lives where its timeouts are handled; a
// second start() reuses it and restarts the countdown. Nothing here calls push() at once, so the
// first push comes after one full interval.
void Shtrihm::start()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &Shtrihm::push);
    }
    // A zero interval would push without pause.
    if (m_pushIntervalMs > 0)
        m_timer->start(m_pushIntervalMs);
}

// Returns the session cookie value, or an empty string on any failure; authError is emitted only
// when the credentials are refused, other failures are just logged. Callers treat the empty result
// as the end of their run.
QString Shtrihm::loginSession()
{
    tInfo() << "Авторизация на сервере";
    const BackendReply reply =
        BackendSession::login(*client(), m_baseUrl, m_sslConfiguration, m_login, m_password, m_timeoutMs);
    tInfo() << "Ответ авторизации: " << BackendSession::outcome(reply);
    if (reply.ok()) {
        tInfo() << "Ответ от сервера: " << QString::fromUtf8(reply.body);
        const QString session = BackendClient::parseSession(QString::fromUtf8(reply.rawHeader("Set-Cookie")));
        tInfo() << "Успешная авторизация";
        tInfo() << "Сессия: " << Masking::secret(session);
        return session;
    }
    if (BackendSession::credentialsRefused(reply)) {
        tCritical() << "Неверный логин или пароль";
        emit authError();
    }
    tCritical() << "Ошибка авторизации";
    return QString();
}

// The guard and its reset bracket the whole run with no return in between, so m_pullRunning is
// cleared on every path once set.
void Shtrihm::pull()
{
    tInfo() << "Начинаю загрузку Штрих-М";
    if (m_pullRunning) {
        tInfo() << "Загрузка Штрих-М уже выполняется";
        return;
    }
    m_pullRunning = true;

    const QString session = loginSession();
    if (session.isEmpty()) {
        tWarning() << "Остановил загрузку Штрих-М - нет сессии";
    } else {
        const QUrl url = dataUrl();
        tInfo() << "Загружаю файл с сервера " << url.toString();
        const BackendReply reply = client()->send(BackendSession::request(url, m_sslConfiguration, session),
                                                  QByteArrayLiteral("GET"), QByteArray(), m_timeoutMs);
        tInfo() << "Получен ответ от сервера. Error: " << BackendSession::outcome(reply);
        if (reply.ok()) {
            const QString target = m_folder.absoluteFilePath() + QLatin1Char('/') + m_pullFilename;
            tInfo() << "Файл успешно загружен " << target;
            // The cash software looks for new settings only once their flag is up.
            if (replaceSettingsFile(target) && writeSettingsFile(target, reply.body))
                raiseFlag(m_pullFlagFilename, QStringLiteral("Файл-флаг настроек уже существует"),
                          QStringLiteral("Создаю файл-флаг настроек"));
        } else {
            tWarning() << "Ошибка загрузки файла";
            tWarning() << QString::fromUtf8(reply.body);
            // A 500 body is logged a second time, re-indented as JSON.
            if (reply.status == 500)
                tWarning() << QString::fromUtf8(QJsonDocument::fromJson(reply.body).toJson(QJsonDocument::Indented));
            // Carries the stop text or a null string, but a pull never sets m_stopped.
            emit pushError(stopMessage(reply.status, reply.body));
        }
    }

    m_pullRunning = false;
    tInfo() << "Закончил загрузку Штрих-М";
}

// Tries removal, then once more after the retry pause; if the pause ends early because the thread
// is quitting, there is no second try.
bool Shtrihm::replaceSettingsFile(const QString& target)
{
    // Gone by itself in the meantime counts as removed.
    const auto removed = [&target] { return !QFileInfo::exists(target) || QFile::remove(target); };
    if (removed())
        return true;
    tInfo() << "Похоже, что файл заблокирован";
    if (TimedWait::pauseUnlessInterrupted(m_lockedFileRetryMs) && removed())
        return true;
    tWarning() << "Ошибка удаления файла " << target;
    return false;
}

bool Shtrihm::writeSettingsFile(const QString& target, const QByteArray& content)
{
    // The file is the cash software's, carried unchanged: its bytes as the backend sent them (no
    // line-end or code-page translation). Written beside the target and renamed over it, so the
    // cash software never finds half a file.
    QSaveFile file(target);
    // A short write skips commit(), and an uncommitted QSaveFile discards its copy when destroyed,
    // so the target stays absent.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    tWarning() << "Ошибка записи в файл " << target;
    tWarning() << file.errorString();
    return false;
}

// An existing flag is left untouched; failing to create one is only logged and the run goes on.
void Shtrihm::raiseFlag(const QString& name, const QString& existsText, const QString& createText) const
{
    const QString flag = m_folder.absoluteFilePath() + QLatin1Char('/') + name;
    if (QFileInfo::exists(flag)) {
        tInfo() << existsText;
        return;
    }
    tInfo() << createText;
    if (!createEmpty(flag))
        tWarning() << "Ошибка записи в файл " << flag;
}

void Shtrihm::push()
{
    tInfo() << "Начинаю выгрузку Штрих-М";
    if (m_pushRunning) {
        tInfo() << "Выгрузку Штрих-М уже выполняется";
        return;
    }
    m_pushRunning = true;

    // Once stopped, a push neither logs in nor touches files; it re-emits m_lastErrorMessage every
    // interval.
    if (m_stopped) {
        tWarning() << "Остановил выгрузку Штрих-М - когда-то уже была 301 ошибка";
        emit pushError(m_lastErrorMessage);
    } else {
        const QString session = loginSession();
        if (session.isEmpty()) {
            tWarning() << "Остановил выгрузку Штрих-М - нет сессии";
        } else {
            // Reset per run so a failed move in an earlier push does not block this one.
            m_moveFailed = false;
            collectReports();
            // After any failed rename the flag stays down and nothing is uploaded this run;
            // reports already moved wait in the temporary folder for the next push.
            if (!m_moveFailed && !isStopping()) {
                raiseFlag(m_pushFlagFilename, QStringLiteral("Файл-флаг транзакций уже существует"),
                          QStringLiteral("Создаю файл-флаг транзакций"));
                // Includes files left from earlier runs, sorted by name; names begin with the
                // 13-digit millisecond time of the move, so earlier moves go up first.
                const QFileInfoList waiting = filesOf(m_temporaryFolder);
                for (const QFileInfo& file : waiting) {
                    // Checked per file because uploadFile sets m_stopped on a stop answer.
                    if (m_stopped || isStopping())
                        break;
                    uploadFile(file, session);
                }
            }
        }
    }

    m_pushRunning = false;
    tInfo() << "Закончил выгрузку Штрих-М";
}

// Stops at the first failed rename, leaving the later reports in the exchange folder.
void Shtrihm::collectReports()
{
    const QFileInfoList files = filesOf(m_folder);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        // The settings file and both flags share the folder; they are skipped even if a name ends
        // in ".rep".
        if (name == m_pullFilename || name == m_pullFlagFilename || name == m_pushFlagFilename)
            continue;
        if (!name.toLower().endsWith(ReportSuffix))
            continue;
        // Milliseconds followed by a random number below 1000000, unpadded: time 1700000000000 and
        // random 4821 give "17000000000004821.rep".
        const QString destination = m_temporaryFolder.absoluteFilePath() + QLatin1Char('/') +
                                    QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                    QString::number(QRandomGenerator::global()->bounded(1000000)) + ReportSuffix;
        if (!moveReport(file.absoluteFilePath(), destination)) {
            m_moveFailed = true;
            return;
        }
    }
}

bool Shtrihm::moveReport(const QString& source, const QString& destination)
{
    tInfo() << "Перетаскиваю файл " << source << " в " << destination;
    // Never over a file still waiting for upload: two reports must not become one.
    if (!QFileInfo::exists(destination) && QFile::rename(source, destination))
        return true;
    tInfo() << "Похоже, что файл заблокирован";
    // One retry after the pause, again refusing to overwrite; an interrupted pause gives up at
    // once.
    if (TimedWait::pauseUnlessInterrupted(m_lockedFileRetryMs) && !QFileInfo::exists(destination) &&
        QFile::rename(source, destination))
        return true;
    tWarning() << "Ошибка переименования файла " << source;
    return false;
}

bool Shtrihm::readWaitingFile(const QString& path, QByteArray* data)
{
    QFile source(path);
    if (source.open(QIODevice::ReadOnly)) {
        *data = source.readAll();
        // readAll() can stop early on an error, so the device error is checked before the data is
        // trusted.
        if (source.error() == QFileDevice::NoError)
            return true;
    }
    // An empty upload would be answered 200 and the report deleted: it waits for the next push instead.
    tWarning() << "Ошибка чтения файла " << path << ": " << source.errorString();
    return false;
}

void Shtrihm::uploadFile(const QFileInfo& file, const QString& session)
{
    const QString name = file.fileName();
    tInfo() << "Выгружаю файл " << name;
    QByteArray data;
    // An unreadable file stays in the temporary folder and is not sent.
    if (!readWaitingFile(file.absoluteFilePath(), &data)) {
        tInfo() << "Закончил выгрузку файла " << name;
        return;
    }
    const QByteArray body = uploadBody(name, data);
    const QUrl url = dataUrl();
    QNetworkRequest request = BackendSession::request(url, m_sslConfiguration, session);
    request.setRawHeader("Content-Type", MultipartBody::contentType(Boundary));
    // The length of the whole multipart body, not of the file data alone.
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    tInfo() << "Отпраляю файл на сервер " << url.toString();
    const BackendReply reply = client()->send(request, QByteArrayLiteral("POST"), body, m_timeoutMs);
    tInfo() << "Получен ответ от сервера. Error: " << BackendSession::outcome(reply);
    if (reply.ok()) {
        tInfo() << "Файл успешно выгружен " << name;
        // Deleted only after a good answer, so a failed upload is tried again on the next push.
        QFile::remove(file.absoluteFilePath());
    } else {
        tWarning() << "Ошибка выгрузки файла";
        tWarning() << QString::fromUtf8(reply.body);
        const QString stop = stopMessage(reply.status, reply.body);
        // Overwritten on every failure: an error that is not a stop leaves a null message here.
        m_lastErrorMessage = stop;
        if (!stop.isNull()) {
            tInfo() << "Останавливаем выгрузку файлов до лучших времен";
            // A 301 without a message gives an empty but non-null string, which stops uploads too.
            m_stopped = true;
        }
        emit pushError(m_lastErrorMessage);
    }
    tInfo() << "Закончил выгрузку файла " << name;
}
