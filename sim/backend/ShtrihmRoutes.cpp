/*
 * Simulates the backend side of a device's file exchange: a POST to the data path records an
 * uploaded multipart file, and a GET returns the stored settings file. Both requests first pass
 * refuse (session cookie, then client number) and then takeFailure, which can answer with an armed
 * error instead. Control routes under ControlPath list what was received, replace the settings
 * file, arm failures and reset the recorded state. install registers the routes and parents the
 * object to the backend, which is how of finds it again.
 */
#include "ShtrihmRoutes.h"

#include "BackendSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The first capture is the client segment "id<N>" and the second the POS number; the routes and
// refuse both use this pattern, so a change here affects both.
const QString DataPattern = QStringLiteral("/(id[0-9]+)/dktapp/shtrihm/([0-9]+)/data");

QRegularExpressionMatch dataMatch(const QString& path)
{
    // The anchored pattern must match the whole path, so a longer path such as ".../data/x" does
    // not match.
    return QRegularExpression(QRegularExpression::anchoredPattern(DataPattern)).match(path);
}

} // namespace

// Parenting to the backend ties the object's lifetime to it and lets of() find it among the
// backend's children.
ShtrihmRoutes::ShtrihmRoutes(BackendSimulator* backend) : QObject(backend), m_backend(backend) {}

ShtrihmRoutes* ShtrihmRoutes::install(BackendSimulator* backend)
{
    auto* routes = new ShtrihmRoutes(backend);
    routes->addRoutes();
    routes->addControlRoutes();
    return routes;
}

ShtrihmRoutes* ShtrihmRoutes::of(const BackendSimulator* backend)
{
    // Null when install was never called for this backend.
    return backend->findChild<ShtrihmRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

QString ShtrihmRoutes::dataPath(int posId) const
{
    // Example: client 7 and POS 3 give "/id7/dktapp/shtrihm/3/data".
    return QStringLiteral("/id%1/dktapp/shtrihm/%2/data").arg(m_backend->clientNumber()).arg(posId);
}

void ShtrihmRoutes::setFailure(Kind kind, int status, const QByteArray& body, int times)
{
    Failure& failure = kind == Kind::Upload ? m_uploadFailure : m_downloadFailure;
    // In takeFailure, a status of 0 leaves this failure unarmed and a negative times makes it fire
    // on every request.
    failure = {status, body, times};
}

void ShtrihmRoutes::clear()
{
    m_uploads.clear();
    m_downloads = 0;
    m_uploadFailure = {};
    m_downloadFailure = {};
}

bool ShtrihmRoutes::parseUpload(const QByteArray& contentType, const QByteArray& body, QString* fileName,
                                QByteArray* data)
{
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return false;
    // 9 is the length of "boundary=", so the delimiter is "--" followed by the header's remainder.
    const QByteArray delimiter = "--" + contentType.mid(at + 9).trimmed();
    if (!body.startsWith(delimiter))
        return false;
    // The line end is whatever ends the first delimiter line.
    const QByteArray lineEnd = body.mid(delimiter.size(), 2) == "\r\n" ? QByteArrayLiteral("\r\n") : "\n";
    // The first blank line ends the part headers, so only the first part of the body is read.
    const int headersEnd = body.indexOf(lineEnd + lineEnd);
    const QByteArray closing = lineEnd + delimiter + "--";
    if (headersEnd < 0 || !body.endsWith(closing))
        return false;
    const QByteArray headers = body.left(headersEnd);
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(QString::fromUtf8(headers));
    if (!name.hasMatch())
        return false;
    *fileName = name.captured(1);
    // Example with "\r\n": the data starts 4 bytes after headersEnd and stops before the closing
    // "\r\n--<boundary>--".
    const int dataStart = headersEnd + 2 * lineEnd.size();
    *data = body.mid(dataStart, body.size() - closing.size() - dataStart);
    return true;
}

bool ShtrihmRoutes::refuse(const Sim::Request& request, Sim::Reply* reply, int* posId) const
{
    if (!m_backend->isSessionValid(request.cookie(QStringLiteral("session")))) {
        *reply = Sim::Reply::error(401, QStringLiteral("Требуется авторизация"));
        return true;
    }
    const QRegularExpressionMatch match = dataMatch(request.path);
    // A bad session is reported with 401 before the client is compared; a client other than "id"
    // plus the backend's client number gets 404.
    if (match.captured(1) != QStringLiteral("id") + QString::number(m_backend->clientNumber())) {
        *reply = Sim::Reply::error(404, QStringLiteral("Неизвестный клиент"));
        return true;
    }
    *posId = match.captured(2).toInt();
    return false;
}

bool ShtrihmRoutes::takeFailure(Failure* failure, Sim::Reply* reply)
{
    // A status of 0 means nothing is armed, and times 0 means the armed failure is used up.
    if (failure->status == 0 || failure->times == 0)
        return false;
    // A negative count is never decremented, so such a failure repeats until clear or a new
    // setFailure.
    if (failure->times > 0)
        --failure->times;
    *reply = Sim::Reply::text(failure->body, failure->status, "application/json");
    return true;
}

Sim::Reply ShtrihmRoutes::upload(const Sim::Request& request)
{
    Sim::Reply reply;
    int posId = 0;
    if (refuse(request, &reply, &posId))
        return reply;
    // An armed failure answers before parsing, so that upload is not recorded and uploadReceived
    // is not emitted.
    if (takeFailure(&m_uploadFailure, &reply))
        return reply;
    Upload upload;
    upload.posId = posId;
    upload.session = request.cookie(QStringLiteral("session"));
    if (!parseUpload(request.header("Content-Type"), request.body, &upload.fileName, &upload.data))
        return Sim::Reply::error(400, QStringLiteral("Ожидается multipart/form-data с файлом"));
    m_uploads.append(upload);
    emit uploadReceived();
    return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
}

Sim::Reply ShtrihmRoutes::download(const Sim::Request& request)
{
    Sim::Reply reply;
    int posId = 0;
    if (refuse(request, &reply, &posId))
        return reply;
    // Downloads are counted even when an armed failure answers them, whereas uploads are recorded
    // only after parsing succeeds.
    ++m_downloads;
    if (takeFailure(&m_downloadFailure, &reply))
        return reply;
    return Sim::Reply::text(m_settingsFile, 200, "application/octet-stream");
}

void ShtrihmRoutes::addRoutes()
{
    m_backend->addRoute("POST", DataPattern, [this](const Sim::Request& request) { return upload(request); });
    m_backend->addRoute("GET", DataPattern, [this](const Sim::Request& request) { return download(request); });
}

void ShtrihmRoutes::addControlRoutes()
{
    const QString control = QRegularExpression::escape(QString::fromLatin1(ControlPath));
    m_backend->addRoute("GET", control + QStringLiteral("/uploads"), [this](const Sim::Request&) {
        QJsonArray list;
        for (const Upload& upload : qAsConst(m_uploads))
            list.append(QJsonObject{{QStringLiteral("pos_id"), upload.posId},
                                    {QStringLiteral("file_name"), upload.fileName},
                                    {QStringLiteral("data"), QString::fromUtf8(upload.data)}});
        return Sim::Reply::json({{QStringLiteral("uploads"), list}, {QStringLiteral("downloads"), m_downloads}});
    });
    m_backend->addRoute("POST", control + QStringLiteral("/settings"), [this](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject json = request.jsonObject(&isObject);
        if (!isObject || !json.value(QStringLiteral("content")).isString())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"content\": текст}"));
        setSettingsFile(json.value(QStringLiteral("content")).toString().toUtf8());
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
    m_backend->addRoute("POST", control + QStringLiteral("/failure"), [this](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject json = request.jsonObject(&isObject);
        if (!isObject || !json.value(QStringLiteral("status")).isDouble())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"kind\", \"status\", \"body\", \"times\"}"));
        const Kind kind =
            json.value(QStringLiteral("kind")).toString() == QLatin1String("download") ? Kind::Download : Kind::Upload;
        const QJsonValue body = json.value(QStringLiteral("body"));
        // An object body is sent as compact JSON and a string body as its text; a body of any
        // other type becomes empty.
        const QByteArray text =
            body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact) : body.toString().toUtf8();
        setFailure(kind, json.value(QStringLiteral("status")).toInt(), text,
                   json.value(QStringLiteral("times")).toInt(-1));
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
    m_backend->addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        // clear keeps the settings file; only uploads, the download count and the failures are
        // reset.
        clear();
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
}
