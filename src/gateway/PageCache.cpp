#include "PageCache.h"

#include "BackendClient.h"
#include "BackendConnections.h"
#include "HttpResponse.h"
#include "Log.h"
#include "LogScrub.h"
#include "Masking.h"
#include "ReplyHeaders.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>

namespace {
const QByteArray AcceptValue =
    QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
// Set explicitly, so compressed bodies are stored as received, with their content-encoding header.
const QByteArray AcceptEncodingValue = QByteArrayLiteral("gzip, deflate, sdch");

QString errorName(QNetworkReply::NetworkError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}
} // namespace

PageCache::PageCache() : m_cipher(Settings::instance().cache()->cipherKey()) {}

QString PageCache::fileNameFor(const QString& path)
{
    QString name = path;
    for (QChar& c : name) {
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
    QDir().mkpath(directory());
    const QString path = filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        tWarning() << "Файл кэша не найден " << path;
        return QByteArray();
    }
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
    if (!file.open(QIODevice::WriteOnly) || file.write(enciphered) != enciphered.size() || !file.commit()) {
        tWarning() << "Не удалось записать файл кэша " << filePath(fileName) << ": " << file.errorString();
        return -1;
    }
    return enciphered.size();
}

QByteArray PageCache::fetch(const Source& source, const QString& path, const QString& session, bool logSession,
                            bool* interrupted)
{
    if (interrupted)
        *interrupted = false;
    QUrl url = source.baseUrl;
    url.setPath(path, QUrl::DecodedMode);
    QNetworkRequest request(url);
    request.setSslConfiguration(source.sslConfiguration);
    request.setRawHeader(QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(session));
    request.setRawHeader(QByteArrayLiteral("Accept"), AcceptValue);
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), AcceptEncodingValue);

    const QString shownUrl = LogScrub::text(url.toString());
    if (logSession)
        tDebug() << "Кешируется запрос " << shownUrl << " для сессии " << Masking::secret(session);
    else
        tDebug() << "Кешируется запрос " << shownUrl;

    const QPointer<QNetworkReply> reply = source.connections->send(request, QByteArrayLiteral("GET"));
    const TimedWait::Result waited = BackendClient::waitForReply(reply, source.timeoutMs);
    if (!reply)
        return QByteArray();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool complete = waited == TimedWait::Finished && reply->isFinished();
    if (interrupted)
        *interrupted = waited == TimedWait::Finished && !reply->isFinished();
    QByteArray result;
    if (complete && reply->error() == QNetworkReply::NoError && status == 200) {
        HttpResponse response;
        response.setStatusCode(status);
        ReplyHeaders::copy(reply->rawHeaderPairs(), Settings::instance().proxyServer()->excludedHeaders(), &response);
        response.setBody(reply->readAll());
        result = response.toStoredText();
    } else {
        const QNetworkReply::NetworkError error = complete ? reply->error() : QNetworkReply::OperationCanceledError;
        if (logSession) {
            tWarning() << "Не удалось осуществить предзагрузку URL:" << shownUrl
                       << " session:" << Masking::secret(session) << " Error(" << status << "): " << errorName(error);
        } else {
            tWarning() << "Не удалось осуществить предзагрузку URL:" << shownUrl << " Error(" << status
                       << "): " << errorName(error);
        }
        tDebug() << "";
        if (!complete)
            reply->abort();
    }
    reply->deleteLater();
    return result;
}
