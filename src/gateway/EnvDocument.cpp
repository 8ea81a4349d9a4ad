/*
 * Looks into the environment document as it passes: inspect logs the body in a log-safe form,
 * inflates it when it is gzip, parses it as a JSON object and stores a non-empty "crpt_token" in
 * the ChZ settings. isEnvPath tells callers which request paths to inspect; the body they serve
 * stays as it was.
 */
#include "EnvDocument.h"

#include "Gzip.h"
#include "Log.h"
#include "LogScrub.h"
#include "Masking.h"
#include "Settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString loggable(const QByteArray& data)
{
    // Compressed bytes are logged by size only, e.g. "[gzip, 512 bytes]"; text goes through
    // LogScrub before it reaches the log.
    if (Gzip::isGzip(data))
        return QStringLiteral("[gzip, ") + QString::number(data.size()) + QStringLiteral(" bytes]");
    return LogScrub::text(QString::fromUtf8(data));
}

} // namespace

namespace EnvDocument {

bool isEnvPath(const QString& path)
{
    // Any path ending in "env" counts, whatever comes before it.
    return path.endsWith(QLatin1String("env"));
}

void inspect(const QByteArray& body, Source source)
{
    tDebug() << (source == Source::Backend ? "Env загружен с сервера." : "Env загружен из кеша.");
    tDebug() << "Data: " << loggable(body);

    // The inflated copy is used only for reading; callers keep serving the original bytes.
    const QByteArray data = Gzip::isGzip(body) ? Gzip::inflate(body) : body;
    tDebug() << "Env data: " << loggable(data);

    const QJsonDocument document = QJsonDocument::fromJson(data);
    // Invalid JSON and a non-object document both end here with a warning, leaving the stored key
    // as it was.
    if (!document.isObject()) {
        tWarning() << "Ошибка env!";
        return;
    }
    const QJsonValue token = document.object().value(QStringLiteral("crpt_token"));
    // A missing, non-string or empty token also leaves the stored key unchanged; a found one is
    // logged only in masked form.
    if (token.isString() && !token.toString().isEmpty()) {
        tDebug() << "ЦРПТ токен обнаружен: " << Masking::secret(token.toString());
        Settings::instance().chz()->setXApiKey(token.toString());
    } else {
        tDebug() << "ЦРПТ токен не обнаружен.";
    }
}

} // namespace EnvDocument
