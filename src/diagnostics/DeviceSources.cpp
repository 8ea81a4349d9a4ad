/*
 * Implements the device diagnostic sources. RegisterSource keeps the last probe answers in mutable
 * members and refreshes them lazily from state() and details(). UtmSource is fed by slots and
 * guards its fields with a mutex. PeripheralSource merges a fixed identity with the activity
 * record and worker details. The marking-module and settings-only sources read Settings on each
 * call.
 */
#include "DeviceSources.h"

#include "AbstractCRM.h"
#include "ActivityRecord.h"
#include "CRMHandler.h"
#include "DeviceWorker.h"
#include "Settings.h"

#include <QMutexLocker>

namespace {

void insertAll(QJsonObject* into, const QJsonObject& from)
{
    // A key already in `into` is overwritten by the same key in `from`, so the later merge wins.
    for (auto it = from.begin(); it != from.end(); ++it)
        into->insert(it.key(), it.value());
}

} // namespace

// --- register ---

RegisterSource::RegisterSource(CRMHandler* handler) : m_handler(handler) {}

void RegisterSource::refresh() const
{
    if (!m_handler)
        return;
    // Asking happens in the register's thread; the answers shown are the last ones it gave.
    const bool ask = !m_probed.isValid() || m_probed.elapsed() >= ProbeIntervalMs;
    const CRMHandler::Probe probe = ask ? m_handler->probe() : m_handler->lastProbe();
    // The timer restarts whenever a probe was asked for, whatever it answered.
    if (ask)
        m_probed.start();
    // A probe that was never asked leaves the previous values in place. Until one is asked,
    // connected stays false.
    if (!probe.asked)
        return;
    m_connected = probe.connected;
    m_dayOpened = probe.dayOpened;
    // An empty driver name keeps the last known one.
    if (!probe.driver.isEmpty())
        m_driver = probe.driver;
    m_probedAt = probe.at;
}

DiagnosticSource::State RegisterSource::state() const
{
    refresh();
    if (!m_connected)
        return State::Error;
    // A register that does not answer is an error. A connected register whose last operation
    // failed is a warning.
    return m_handler->activity().lastFailed() ? State::Warning : State::Ok;
}

QString RegisterSource::lastError() const
{
    return m_handler ? m_handler->activity().lastError() : QString();
}

QJsonObject RegisterSource::details() const
{
    if (!m_handler)
        return {};
    refresh();
    // Probe fields overwrite activity keys of the same name, and worker details overwrite both.
    QJsonObject details = m_handler->activity().toJson();
    details.insert(QStringLiteral("driver"), m_driver);
    details.insert(QStringLiteral("connected"), m_connected);
    details.insert(QStringLiteral("shift_open"), m_dayOpened);
    details.insert(QStringLiteral("checked_at"), ActivityRecord::timeText(m_probedAt));
    details.insert(QStringLiteral("busy"), m_handler->isRegisterBusy());
    if (DeviceWorker* worker = m_handler->worker())
        insertAll(&details, worker->details());
    return details;
}

// --- scale, customer display ---

PeripheralSource::PeripheralSource(const QString& name, const QString& title, const ActivityRecord* activity,
                                   const QJsonObject& identity, DeviceWorker* worker)
    : m_name(name), m_title(title), m_activity(activity), m_identity(identity), m_worker(worker)
{
}

DiagnosticSource::State PeripheralSource::state() const
{
    // A failed last answer is only a warning. A switched-off device (null activity) reads Ok.
    return m_activity && m_activity->lastFailed() ? State::Warning : State::Ok;
}

QString PeripheralSource::lastError() const
{
    return m_activity ? m_activity->lastError() : QString();
}

QJsonObject PeripheralSource::details() const
{
    QJsonObject details = m_identity;
    if (m_activity)
        insertAll(&details, m_activity->toJson());
    if (m_worker)
        insertAll(&details, m_worker->details());
    return details;
}

// --- UTM ---

UtmSource::UtmSource(QObject* parent) : QObject(parent) {}

bool UtmSource::enabled() const
{
    return Settings::instance().egais()->enabled();
}

QString UtmSource::missingSetting()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    if (tallyra->login().isEmpty())
        return QStringLiteral("Не задан логин кассы: ЕГАИС не может войти на сервер");
    if (tallyra->password().isEmpty())
        return QStringLiteral("Не задан пароль кассы: ЕГАИС не может войти на сервер");
    return QString();
}

DiagnosticSource::State UtmSource::state() const
{
    QMutexLocker locker(&m_mutex);
    if (m_lastFailed)
        return State::Error;
    // A recorded failure outranks a missing login or password. With neither, having no successful
    // answer yet is still a warning.
    if (!missingSetting().isEmpty())
        return State::Warning;
    return m_lastSuccessAt.isValid() ? State::Ok : State::Warning;
}

QString UtmSource::lastError() const
{
    // Read before locking, as it touches only Settings.
    const QString missing = missingSetting();
    QMutexLocker locker(&m_mutex);
    // After a failure, or with both settings set, the stored error is shown (empty if none yet).
    // Otherwise the missing setting explains the card.
    if (m_lastFailed || missing.isEmpty())
        return m_lastError;
    return missing;
}

QJsonObject UtmSource::details() const
{
    EgaisSettings* egais = Settings::instance().egais();
    QMutexLocker locker(&m_mutex);
    return {{QStringLiteral("utm_address"), egais->utmAddress()},
            {QStringLiteral("fsrar_id"), egais->fsrarId()},
            {QStringLiteral("last_answer_at"), ActivityRecord::timeText(m_lastSuccessAt)},
            {QStringLiteral("last_error"), m_lastError},
            {QStringLiteral("last_error_at"), ActivityRecord::timeText(m_lastErrorAt)}};
}

void UtmSource::fail(const QString& error)
{
    QMutexLocker locker(&m_mutex);
    m_lastError = error;
    m_lastErrorAt = QDateTime::currentDateTimeUtc();
    // Every failure marks the source as failing until connectionSucceeded() or, for a login
    // failure, loggedIn().
    m_lastFailed = true;
}

void UtmSource::connectionSucceeded()
{
    QMutexLocker locker(&m_mutex);
    m_lastSuccessAt = QDateTime::currentDateTimeUtc();
    // Success clears the failure flag but keeps the last error text and time for details().
    m_lastFailed = false;
}

void UtmSource::connectionFailed()
{
    fail(QStringLiteral("УТМ не отвечает"));
}

void UtmSource::authorisationFailed()
{
    fail(QStringLiteral("Ошибка авторизации на сервере"));
}

void UtmSource::commandFailed()
{
    fail(QStringLiteral("Ошибка выполнения команды УТМ"));
}

void UtmSource::loginFailed(const QString& outcome)
{
    const QString missing = missingSetting();
    // The outcome goes in parentheses, and the missing-setting reason follows after ". " when
    // there is one.
    fail(QStringLiteral("Вход на сервер для ЕГАИС не удался (%1)").arg(outcome) +
         (missing.isEmpty() ? QString() : QStringLiteral(". ") + missing));
    QMutexLocker locker(&m_mutex);
    // Marks the current failure as a login failure, so that loggedIn() may clear it.
    m_loginFailed = true;
}

void UtmSource::loggedIn()
{
    QMutexLocker locker(&m_mutex);
    // A login that works again clears only what a failed login said.
    if (m_loginFailed)
        m_lastFailed = false;
    // A loggedIn() after a non-login failure leaves m_lastFailed set.
    m_loginFailed = false;
}

// --- marking module ---

bool MarkingModuleSource::enabled() const
{
    return Settings::instance().chz()->lmEnabled();
}

QString MarkingModuleSource::status() const
{
    // An empty function gives an empty status, which reads as not answered yet.
    return m_moduleStatus ? m_moduleStatus() : QString();
}

DiagnosticSource::State MarkingModuleSource::state() const
{
    // This source reports at most a warning, never an error.
    return lastError().isEmpty() ? State::Ok : State::Warning;
}

QString MarkingModuleSource::lastError() const
{
    // A missing token is reported before any module status.
    if (Settings::instance().chz()->xApiKey().isEmpty())
        return QStringLiteral("Нет токена ЦРПТ: модуль ЛМ ЧЗ не инициализирован (токен приходит с сервера)");
    const QString now = status();
    // An empty status (no answer yet) is not a problem. Only a non-empty status other than "ready"
    // is.
    if (!now.isEmpty() && now != QLatin1String("ready"))
        return QStringLiteral("Модуль ЛМ ЧЗ не готов: %1").arg(now);
    return QString();
}

QJsonObject MarkingModuleSource::details() const
{
    ChZSettings* chz = Settings::instance().chz();
    const QString now = status();
    return {
        {QStringLiteral("host"), chz->lmHost()},
        {QStringLiteral("port"), chz->lmPort()},
        {QStringLiteral("token_set"), !chz->xApiKey().isEmpty()},
        {QStringLiteral("note"),
         now.isEmpty() ? QStringLiteral("Модуль ещё не ответил") : QStringLiteral("Состояние модуля: ") + now},
        {QStringLiteral("tspiot_enabled"), chz->tspiotEnabled()},
        {QStringLiteral("tspiot_address"),
         chz->tspiotEnabled() ? chz->tspiotHost() + QLatin1Char(':') + QString::number(chz->tspiotPort()) : QString()}};
}

// --- devices that do not report yet ---

QString SettingsOnlySource::name() const
{
    // Only two devices exist: anything other than MarkingModule is the payment terminal.
    return m_device == Device::MarkingModule ? QStringLiteral("marking") : QStringLiteral("paycard");
}

QString SettingsOnlySource::title() const
{
    return m_device == Device::MarkingModule ? QStringLiteral("Модуль маркировки")
                                             : QStringLiteral("Платёжный терминал");
}

bool SettingsOnlySource::enabled() const
{
    Settings& settings = Settings::instance();
    return m_device == Device::MarkingModule ? settings.chz()->lmEnabled() : settings.paycard()->paycardEnabled();
}

QJsonObject SettingsOnlySource::details() const
{
    Settings& settings = Settings::instance();
    // The note is always present; the device-specific settings are added below it.
    QJsonObject details{{QStringLiteral("note"), QStringLiteral("Модуль не передаёт своё состояние")}};
    if (m_device == Device::MarkingModule) {
        details.insert(QStringLiteral("host"), settings.chz()->lmHost());
        details.insert(QStringLiteral("port"), settings.chz()->lmPort());
    } else {
        details.insert(QStringLiteral("acquiring"), settings.paycard()->acquiring());
    }
    return details;
}
