/*
 * Fetches backend pages and keeps them as encrypted files in the "shared" folder of the cache
 * directory. fileNameFor() maps a path to a flat file name. request() builds the GET with the
 * session cookie; fetch() waits for the answer and fetchLater() hands it to a callback.
 * storedForm() turns a 200 reply into HttpResponse stored text. encipher() and store() write that
 * text, and read() decrypts it again with the TextCipher built from the cache key at construction.
 */
#include "PageCache.h"

#include "BackendClient.h"
#include "HttpResponse.h"
#include "Log.h"
#include "LogScrub.h"
#include "Masking.h"
#include "ReplyHeaders.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <memory>

namespace {
const QByteArray AcceptValue =
    QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
// Set explicitly, so compressed bodies are stored as received, with their content-encoding header.
const QByteArray AcceptEncodingValue = QByteArrayLiteral("gzip, deflate, sdch");

} // namespace

// The key is read once, so a key changed later in the settings does not reach an existing
// instance.
PageCache::PageCache() : m_cipher(Settings::instance().cache()->cipherKey()) {}

QString PageCache::fileNameFor(const QString& path)
{
    QString name = path;
    for (QChar& c : name) {
        // Every other character becomes '_', e.g. "/static/app.js" gives "_static_app.js", so a
        // name can never contain a path separator.
        const bool keep =
            c.isLetter() || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_');
        if (!keep)
            c = QLatin1Char('_');
    }
    // Only reachable for an empty path; "." and ".." never name a file.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'), qMax(1, name.size()));
    return name;
}

QString PageCache::directory()
{
    return Settings::instance().cache()->cacheDirectory() + QStringLiteral("/shared");
}

QString PageCache::filePath(const QString& fileName)
{
    return directory() + QLatin1Char('/') + fileName;
}

QByteArray PageCache::read(const QString& fileName)
{
    // Creates the directory on use, so a fresh install reads without an error about the folder
    // itself.
    QDir().mkpath(directory());
    const QString path = filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        tWarning() << "Файл кэша не найден " << path;
        return QByteArray();
    }
    // A missing file, a decryption error and a stored empty page all yield an empty array; an
    // empty result without a cipher error is logged but still returned.
    const QByteArray plain = m_cipher.decryptToByteArray(file.readAll());
    if (m_cipher.lastError() != TextCipher::ErrorNoError || plain.isEmpty())
        tWarning() << "Файл кэша не расшифрован " << path;
    return m_cipher.lastError() == TextCipher::ErrorNoError ? plain : QByteArray();
}

QByteArray PageCache::encipher(const QByteArray& plain)
{
    return m_cipher.encryptToByteArray(plain);
}

qint64 PageCache::store(const QString& fileName, const QByteArray& enciphered)
{
    QDir().mkpath(directory());
    QSaveFile file(filePath(fileName));
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // or short write leaves the old file intact. Returns -1 on failure, otherwise the bytes
    // written.
    if (!file.open(QIODevice::WriteOnly) || file.write(enciphered) != enciphered.size() || !file.commit()) {
        tWarning() << "Не удалось записать файл кэша " << filePath(fileName) << ": " << file.errorString();
        return -1;
    }
    return enciphered.size();
}

BackendRequest PageCache::request(const Source& source, const QString& path, const QString& session, bool logSession)
{
    QUrl url = source.baseUrl;
    // Replaces the base URL's path with `path`; host, port and scheme stay from the source.
    url.setPath(path, QUrl::DecodedMode);
    BackendRequest request;
    request.url = url;
    request.sslConfiguration = source.sslConfiguration;
    request.headers = {{QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(session)},
                       {QByteArrayLiteral("Accept"), AcceptValue},
                       {QByteArrayLiteral("Accept-Encoding"), AcceptEncodingValue}};

    // The URL goes through LogScrub so query secrets are masked, and the session appears only
    // masked and only when logSession is set.
    const QString shownUrl = LogScrub::text(url.toString());
    if (logSession)
        tDebug() << "Кешируется запрос " << shownUrl << " для сессии " << Masking::secret(session);
    else
        tDebug() << "Кешируется запрос " << shownUrl;
    return request;
}

QByteArray PageCache::storedForm(const BackendExchange& reply, const QString& session, bool logSession)
{
    const int status = reply.status();
    // Only a reply without error and with status 200 becomes stored text; anything else is logged
    // and gives an empty array.
    if (reply.error() == QNetworkReply::NoError && status == 200) {
        HttpResponse response;
        response.setStatusCode(status);
        // The proxy server's excluded headers are left out of what is stored.
        ReplyHeaders::copy(reply.rawHeaderPairs(), Settings::instance().proxyServer()->excludedHeaders(), &response);
        response.setBody(reply.body());
        return response.toStoredText();
    }
    const QString shownUrl = LogScrub::text(reply.url().toString());
    if (logSession) {
        tWarning() << "Не удалось осуществить предзагрузку URL:" << shownUrl << " session:" << Masking::secret(session)
                   << " Error(" << status << "): " << BackendClient::errorName(reply.error());
    } else {
        tWarning() << "Не удалось осуществить предзагрузку URL:" << shownUrl << " Error(" << status
                   << "): " << BackendClient::errorName(reply.error());
    }
    tDebug() << "";
    return QByteArray();
}

QByteArray PageCache::fetch(const Source& source, const QString& path, const QString& session, bool logSession,
                            bool* interrupted)
{
    // Cleared first so the flag is defined on every path.
    if (interrupted)
        *interrupted = false;
    // The unique_ptr deletes the exchange when fetch() returns, whatever the outcome.
    const std::unique_ptr<BackendExchange> reply(source.backend->start(request(source, path, session, logSession)));
    const TimedWait::Result waited = reply->wait(source.timeoutMs);
    if (interrupted)
        *interrupted = waited == TimedWait::Finished && !reply->isFinished();
    // An unfinished reply (timed out or interrupted) is aborted, so storedForm() sees an error and
    // returns an empty array.
    if (!reply->isFinished())
        reply->abort();
    return storedForm(*reply, session, logSession);
}

void PageCache::fetchLater(const Source& source, const QString& path, const QString& session, bool logSession,
                           QObject* context, std::function<void(const QByteArray& stored)> done)
{
    BackendExchange* reply = source.backend->start(request(source, path, session, logSession));
    // Goes with the client when the client goes first.
    reply->setParent(source.backend);
    // deleteLater() keeps the reply valid while storedForm() reads it; the bool argument is
    // ignored, and `done` receives an empty array on any failure.
    reply->onFinished(source.timeoutMs, context, [reply, session, logSession, done](bool) {
        reply->deleteLater();
        done(storedForm(*reply, session, logSession));
    });
}
