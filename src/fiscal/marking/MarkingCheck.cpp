/*
 * Runs a marking-code check and hands its outcome to `done` as a CrmResult. check chooses TS PIoT,
 * the local module or a not-configured result from settings read on each call. TS PIoT is asked by
 * a POST through this object's own BackendClient, and the local module through LMChZ::outCheck.
 * Both answers are parsed by MarkingReply. A TS PIoT reply that failed or has no verdict falls
 * through to checkLocalModule with the same `context` and `done`. `done` is never called after
 * `context` has been destroyed.
 */
#include "MarkingCheck.h"

#include "BackendClient.h"
#include "ChZSettings.h"
#include "LMChZ.h"
#include "Log.h"
#include "MarkingReply.h"
#include "Masking.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// The group separator character (code 29) that splits a code's text into its fields.
constexpr QChar GroupSeparator(29);
const QString CheckError = QStringLiteral("Ошибка проверки КМ.");
const QString LocalModuleMessage = QStringLiteral("Проверка КИ через ЛМ ЧЗ");
const QString TsPiotMessage = QStringLiteral("Проверка КМ в ТС ПИоТ.");
const QByteArray JsonType = QByteArrayLiteral("application/json");

// The code goes out Base64-encoded as "cis". The token is a parameter so that the logged copy can
// pass a masked token in the same shape as the real body.
QJsonObject tsPiotRequest(const QByteArray& code, const QString& token)
{
    const ChZSettings* settings = Settings::instance().chz();
    return QJsonObject{
        {QStringLiteral("codes"),
         QJsonArray{QJsonObject{{QStringLiteral("cis"), QString::fromLatin1(code.toBase64())}}}},
        {QStringLiteral("client_info"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Велтис.маркет")},
                                                    {QStringLiteral("version"), QStringLiteral("4.28.0")},
                                                    {QStringLiteral("id"), settings->tspiotClientId()},
                                                    {QStringLiteral("token"), token}}}};
}

// Writes the transport error name, the HTTP status and the raw body at warning level before a
// fallback.
void logFailure(const BackendReply& reply)
{
    tWarning() << "Ошибка получения ответа от сервера! ErrorCode: " << BackendClient::errorName(reply.error);
    tWarning() << "Status code:" << reply.status;
    tWarning() << "Body: " << QString::fromUtf8(reply.body);
}

} // namespace

MarkingCheck::MarkingCheck(LMChZ* module, QObject* parent)
    : MarkingChecker(parent), m_module(module), m_client(new BackendClient(this))
{
}

// TS PIoT wins when both are enabled; the local module is then reached only as its fallback. With
// neither enabled, `done` runs at once, before check returns.
void MarkingCheck::check(const MarkingCodeRequest& request, QObject* context, Done done)
{
    const ChZSettings* settings = Settings::instance().chz();
    if (settings->tspiotEnabled()) {
        tDebug() << "Проверка КМ в ТС ПИоТ.";
        tDebug() << "КМ: " << QString::fromLatin1(request.code);
        tDebug() << "КИ: " << request.codeText;
        checkTsPiot(request, context, std::move(done));
        return;
    }
    if (settings->lmEnabled()) {
        tDebug() << "Проверка КМ в ЧЗ.";
        tDebug() << "КМ: " << QString::fromLatin1(request.code);
        tDebug() << "КИ: " << request.codeText;
        checkLocalModule(request.codeText, context, std::move(done));
        return;
    }
    done(notConfigured());
}

// Example: "AAA" + separator + "BBB" gives "AAA". Text without a separator is returned whole, and
// a separator at index 0 gives an empty string.
QString MarkingCheck::cisOf(const QString& codeText)
{
    const int separator = codeText.indexOf(GroupSeparator);
    return separator < 0 ? codeText : codeText.left(separator);
}

// Built with the real token; checkTsPiot logs a separate copy with the token masked.
QByteArray MarkingCheck::tsPiotBody(const QByteArray& code)
{
    return QJsonDocument(tsPiotRequest(code, Settings::instance().chz()->tspiotClientToken()))
        .toJson(QJsonDocument::Compact);
}

// m_module is a QPointer, so a module destroyed after construction also lands here. In that case
// `done` runs synchronously.
void MarkingCheck::checkLocalModule(const QString& codeText, QObject* context, Done done)
{
    if (!m_module) {
        const QString text = QStringLiteral("ЛМ ЧЗ не подключен. Проверка КИ невозможна!");
        tWarning() << text;
        done(CrmResult(ModuleDisabled, CheckError, text));
        return;
    }
    const QString cis = cisOf(codeText);
    tDebug() << "Проверка КИ через ЛМ ЧЗ. КИ: " << cis;
    // Only the part before the first separator is sent to the module, not the full code text.
    m_module->outCheck(cis, context, [done](const BackendReply& reply) { done(localModuleVerdict(reply)); });
}

// Example: a reply that fails reply.ok() but whose body parses to a non-Ok error is returned as
// the module's verdict. A failing reply whose body parses to Ok is no verdict and falls to the
// checks below.
CrmResult MarkingCheck::localModuleVerdict(const BackendReply& reply)
{
    const MarkingReply::Parsed parsed = MarkingReply::fromLocalModule(reply.body, LocalModuleMessage);
    // Only a verdict the module really gave may say "may be sold"; an error status never does.
    const bool verdict = parsed.valid && (reply.ok() || parsed.result.error != CrmResult::Ok);
    if (verdict)
        return parsed.result;
    // Status 0 means no HTTP answer arrived at all: a refused connection, a time-out or an abort.
    if (reply.status == 0) {
        tWarning() << "ЛМ ЧЗ не ответил, проверка КИ не выполнена: " << BackendClient::errorName(reply.error);
        return CrmResult(ModuleUnreachable, LocalModuleMessage,
                         QStringLiteral("Нет связи с ЛМ ЧЗ, проверка КИ не выполнена!"));
    }
    tWarning() << "ЛМ ЧЗ вернул некорректный ответ, проверка КИ не выполнена. Status code: " << reply.status;
    return CrmResult(ModuleBadAnswer, LocalModuleMessage,
                     QStringLiteral("ЛМ ЧЗ вернул некорректный ответ, проверка КИ не выполнена!"));
}

void MarkingCheck::checkTsPiot(const MarkingCodeRequest& request, QObject* context, Done done)
{
    const ChZSettings* settings = Settings::instance().chz();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(settings->tspiotHost());
    url.setPort(settings->tspiotPort());
    url.setPath(QStringLiteral("/api/v3/codes/check"));
    const QByteArray body = tsPiotBody(request.code);
    tDebug() << "Url: " << url.toString();
    tDebug() << "Data: "
             << QString::fromUtf8(
                    QJsonDocument(tsPiotRequest(request.code, Masking::secret(settings->tspiotClientToken())))
                        .toJson(QJsonDocument::Compact));

    QNetworkRequest prepared(url);
    // The service runs in the shop with a certificate of its own, which no authority signed.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    prepared.setSslConfiguration(tls);
    prepared.setRawHeader("Content-Type", JsonType);
    prepared.setRawHeader("Accept", JsonType);
    tDebug() << "Ожидаю ответ...";
    // The client belongs to this object: its answer never outlives it.
    m_client->call(prepared, QByteArrayLiteral("POST"), body, TsPiotTimeoutMs, context,
                   [this, request, context = QPointer<QObject>(context), done](const BackendReply& reply) {
                       // Only a reply that finished in time without a network error is parsed;
                       // everything else goes straight to logFailure and the fallback.
                       if (!reply.timedOut && reply.error == QNetworkReply::NoError) {
                           tInfo() << QStringLiteral("Ответ от ТС ПИоТ получен. Error code: %1, http status: %2")
                                          .arg(BackendClient::errorName(reply.error))
                                          .arg(reply.status);
                           tInfo() << "Json:" << QString::fromUtf8(reply.body);
                           const MarkingReply::Parsed parsed = MarkingReply::fromTsPiot(reply.body, TsPiotMessage);
                           if (parsed.valid) {
                               done(parsed.result);
                               return;
                           }
                           // An answer without a verdict is no check: the local module decides instead.
                           tWarning() << "Ответ ТС ПИоТ не содержит результата проверки КМ.";
                       }
                       // Reached by transport failures and by answers without a verdict. Because
                       // the fallback reuses `done`, the caller receives the local module's result
                       // (or ModuleDisabled) instead of a TS PIoT error.
                       logFailure(reply);
                       if (context)
                           checkLocalModule(request.codeText, context, done);
                   });
}
