/*
 * Serves the settings API from one static table that pairs each key with a JSON type and three
 * accessors (read, write, flush) over the Settings sections. GET builds an object from every
 * entry's read. POST parses the body and checks the action. For "set_value" it first scans the
 * values for oversized text, then, per known key, converts, writes, flushes and reads back,
 * reporting the read-back value and whether it equals what was asked. The handler keeps nothing of
 * a request between calls.
 */
#include "SettingsApiHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "LogScrub.h"
#include "Settings.h"

#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>

#include <functional>

namespace {

// The only action that changes anything; it is also echoed as the reply's "action" field.
const QString SetValueAction = QStringLiteral("set_value");
// Kept by name because setValues checks this key's value against the allowed register types.
const QString CcmTypeKey = QStringLiteral("ccm/type");

// One key of the API: its JSON type and the setting behind it.
struct ApiSetting
{
    // Chooses how converted() coerces a requested value before it is written.
    enum Type { Bool, Integer, String };

    QString key;
    Type type;
    std::function<QJsonValue()> read;
    std::function<void(const QJsonValue&)> write;
    // Runs right after write and before the read-back.
    std::function<void()> flush;
};

// A value in the key's type; a missing or mistyped value becomes false, 0 or "".
QJsonValue converted(ApiSetting::Type type, const QJsonValue& value)
{
    // For example, for Integer the string "7" gives 0, since QJsonValue::toInt converts only
    // numbers; for Bool the number 1 gives false.
    switch (type) {
    case ApiSetting::Bool:
        return value.toBool();
    case ApiSetting::Integer:
        return value.toInt();
    case ApiSetting::String:
        break;
    }
    // A non-string value such as 5 becomes an empty string.
    return value.toString();
}

// In key order, as the reply lists them.
const QList<ApiSetting>& apiSettings()
{
    // A function-local static, built once on the first call and then shared by every caller. The
    // entries only hold lambdas, so nothing is read from Settings until one runs.
    static const QList<ApiSetting> table = [] {
        // Each accessor asks Settings::instance() for its section on every call instead of keeping
        // the pointer.
        auto appServer = [] { return Settings::instance().appServer(); };
        auto egais = [] { return Settings::instance().egais(); };
        auto scale = [] { return Settings::instance().scale(); };
        auto crm = [] { return Settings::instance().crm(); };
        const auto flushAppServer = [=] { appServer()->sync(); };
        const auto flushEgais = [=] { egais()->sync(); };
        const auto flushScale = [=] { scale()->sync(); };
        const auto flushCrm = [=] { crm()->sync(); };
        return QList<ApiSetting>{
            {QStringLiteral("backend/host"), ApiSetting::String, [=] { return QJsonValue(appServer()->host()); },
             [=](const QJsonValue& v) { appServer()->setHost(v.toString()); }, flushAppServer},
            {QStringLiteral("ccm/enabled"), ApiSetting::Bool, [=] { return QJsonValue(crm()->crmEnabled()); },
             [=](const QJsonValue& v) { crm()->setCrmEnabled(v.toBool()); }, flushCrm},
            {QStringLiteral("ccm/settings"), ApiSetting::String,
             [=] { return QJsonValue(crm()->connectionSettings()); },
             [=](const QJsonValue& v) { crm()->setConnectionSettings(v.toString()); }, flushCrm},
            {CcmTypeKey, ApiSetting::Integer, [=] { return QJsonValue(qint64(crm()->driver())); },
             [=](const QJsonValue& v) { crm()->setDriver(uint(v.toInt())); }, flushCrm},
            {QStringLiteral("egais/enabled"), ApiSetting::Bool, [=] { return QJsonValue(egais()->enabled()); },
             [=](const QJsonValue& v) { egais()->setEnabled(v.toBool()); }, flushEgais},
            {QStringLiteral("egais/fsrar"), ApiSetting::String, [=] { return QJsonValue(egais()->fsrarId()); },
             [=](const QJsonValue& v) { egais()->setFsrarId(v.toString()); }, flushEgais},
            {QStringLiteral("egais/ignore_slip_error"), ApiSetting::Bool,
             [=] { return QJsonValue(egais()->ignoreSlipError()); },
             [=](const QJsonValue& v) { egais()->setIgnoreSlipError(v.toBool()); }, flushEgais},
            {QStringLiteral("egais/utm_address"), ApiSetting::String, [=] { return QJsonValue(egais()->utmAddress()); },
             [=](const QJsonValue& v) { egais()->setUtmAddress(v.toString()); }, flushEgais},
            {QStringLiteral("scale/enabled"), ApiSetting::Bool, [=] { return QJsonValue(scale()->scaleEnabled()); },
             [=](const QJsonValue& v) { scale()->setScaleEnabled(v.toBool()); }, flushScale},
            {QStringLiteral("scale/port_name"), ApiSetting::String, [=] { return QJsonValue(scale()->port()); },
             [=](const QJsonValue& v) { scale()->setPort(v.toString()); }, flushScale},
            // Stored unsigned: a negative request does not read back and is reported as not stored.
            {QStringLiteral("scale/type"), ApiSetting::Integer,
             [=] { return QJsonValue(qint64(scale()->scaleType())); },
             [=](const QJsonValue& v) { scale()->setScaleType(uint(v.toInt())); }, flushScale},
        };
    }();
    return table;
}

const ApiSetting* findSetting(const QString& key)
{
    // Linear search over the eleven entries; the returned pointer stays valid because the table is
    // never changed.
    for (const ApiSetting& setting : apiSettings()) {
        if (setting.key == key)
            return &setting;
    }
    return nullptr;
}

void answerJson(HttpResponse* response, const QJsonObject& object)
{
    // Always status 200, with the JSON indented.
    response->setJson(200, QJsonDocument(object), QJsonDocument::Indented);
}

// Error replies are plain text without a content type of their own.
void answerText(HttpResponse* response, int status, const QString& text)
{
    response->setStatusCode(status);
    response->setBody(text.toUtf8());
}

} // namespace

QJsonObject SettingsApiHandler::currentValues()
{
    QJsonObject values;
    for (const ApiSetting& setting : apiSettings())
        values.insert(setting.key, setting.read());
    return values;
}

bool SettingsApiHandler::canHandle(HttpRequest* request)
{
    // The whole path must equal Path, so "/api/settings/" or "/api/settings2" are not taken.
    static const QRegularExpression path(QRegularExpression::anchoredPattern(QString::fromLatin1(Path)));
    if (!path.match(request->path()).hasMatch())
        return false;
    tDebug() << "Получен HTTP запрос для работы с настройками приложения";
    return true;
}

void SettingsApiHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // Any method other than GET and POST gets 400.
    switch (request->method()) {
    case HttpRequest::HTTP_GET:
        answerJson(response, currentValues());
        return;
    case HttpRequest::HTTP_POST:
        break;
    default:
        answerText(response, 400, QStringLiteral("Недопустимый HTTP метод."));
        return;
    }

    // A body that is not JSON, or is a JSON array, yields an empty object here, so "action" is
    // missing and the answer is 500.
    const QJsonDocument document = QJsonDocument::fromJson(request->body());
    const QJsonValue action = document.object().value(QStringLiteral("action"));
    if (!action.isString()) {
        tDebug() << "Field not found: action";
        tDebug() << LogScrub::text(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
        answerText(response, 500, QStringLiteral("Некорректный формат запроса: Нет валидного поля 'action'."));
        return;
    }
    if (action.toString() == SetValueAction) {
        setValues(document.object(), response);
        return;
    }
    // A string action other than "set_value" is answered 200 with an empty object and changes
    // nothing.
    answerJson(response, QJsonObject());
}

void SettingsApiHandler::setValues(const QJsonObject& document, HttpResponse* response)
{
    const QJsonValue values = document.value(QStringLiteral("values"));
    if (!values.isObject()) {
        answerText(response, 400, QStringLiteral("Неправильно составлен запрос: поле values должно быть массивом"));
        return;
    }

    QJsonObject reply{{QStringLiteral("action"), SetValueAction}};
    const QJsonObject requested = values.toObject();
    // Checked before anything is stored: an oversized value refuses the whole request.
    for (auto it = requested.constBegin(); it != requested.constEnd(); ++it) {
        // Only known keys with string values are measured; a number, or an unknown key, is never
        // refused here.
        if (findSetting(it.key()) && it.value().isString() && it.value().toString().size() > MaxValueLength) {
            tWarning() << "Настройка " << it.key() << " не изменена: значение длиннее " << MaxValueLength
                       << " символов";
            answerText(response, 400,
                       QStringLiteral("Неправильно составлен запрос: значение %1 длиннее %2 символов")
                           .arg(it.key())
                           .arg(MaxValueLength));
            return;
        }
    }
    // QJsonObject keeps its keys in alphabetical order; keys handled before a failure stay stored.
    for (auto it = requested.constBegin(); it != requested.constEnd(); ++it) {
        const ApiSetting* setting = findSetting(it.key());
        // Unknown keys are skipped and do not appear in the reply.
        if (!setting)
            continue;
        const QJsonValue wanted = converted(setting->type, it.value());
        // Checked after conversion, so the string "6" becomes 0 and is refused; keys that sort
        // before "ccm/type", such as "backend/host", are already stored by then.
        if (setting->key == CcmTypeKey && wanted.toInt() != 6 && wanted.toInt() != 7) {
            answerText(response, 400,
                       QStringLiteral("Неправильно составлен запрос: тип ККТ должен быть равен одному из [6, 7]"));
            return;
        }
        // The reply reports what the setting holds afterwards: scale/type -1 is stored as
        // 4294967295, reads back unequal to -1, and gets success false.
        setting->write(wanted);
        setting->flush();
        const QJsonValue stored = setting->read();
        tDebug() << "Настройка " << setting->key << " изменена через API";
        reply.insert(setting->key,
                     QJsonObject{{QStringLiteral("new_value"), stored}, {QStringLiteral("success"), stored == wanted}});
    }
    answerJson(response, reply);
}
