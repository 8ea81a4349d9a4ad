#include "DeviceSources.h"

#include "AbstractCRM.h"
#include "ActivityRecord.h"
#include "CRMHandler.h"
#include "DeviceWorker.h"
#include "Settings.h"

#include <QMutexLocker>

// --- register ---

RegisterSource::RegisterSource(CRMHandler* handler) : m_handler(handler) {}

void RegisterSource::refresh() const
{
    if (!m_handler)
        return;
    // Asking happens in the register's thread; the answers shown are the last ones it gave.
    const bool ask = !m_probed.isValid() || m_probed.elapsed() >= ProbeIntervalMs;
    const CRMHandler::Probe probe = ask ? m_handler->probe() : m_handler->lastProbe();
    if (ask)
        m_probed.start();
    if (!probe.asked)
        return;
    m_connected = probe.connected;
    m_dayOpened = probe.dayOpened;
    if (!probe.driver.isEmpty())
        m_driver = probe.driver;
    m_probedAt = probe.at;
}

DiagnosticSource::State RegisterSource::state() const
{
    refresh();
    if (!m_connected)
        return State::Error;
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
    QJsonObject details = m_handler->activity().toJson();
    details.insert(QStringLiteral("driver"), m_driver);
    details.insert(QStringLiteral("connected"), m_connected);
    details.insert(QStringLiteral("shift_open"), m_dayOpened);
    details.insert(QStringLiteral("checked_at"), ActivityRecord::timeText(m_probedAt));
    details.insert(QStringLiteral("busy"), m_handler->isRegisterBusy());
    if (DeviceWorker* worker = m_handler->worker()) {
        details.insert(QStringLiteral("operation"), worker->runningOperation());
        details.insert(QStringLiteral("late_results"), worker->lateCount());
        details.insert(QStringLiteral("last_late_result"), worker->lastLate());
        details.insert(QStringLiteral("last_late_result_at"), ActivityRecord::timeText(worker->lastLateAt()));
    }
    return details;
}

// --- scale, customer display ---

PeripheralSource::PeripheralSource(const QString& name, const QString& title, const ActivityRecord* activity,
                                   const QJsonObject& identity)
    : m_name(name), m_title(title), m_activity(activity), m_identity(identity)
{
}

DiagnosticSource::State PeripheralSource::state() const
{
    return m_activity && m_activity->lastFailed() ? State::Warning : State::Ok;
}

QString PeripheralSource::lastError() const
{
    return m_activity ? m_activity->lastError() : QString();
}

QJsonObject PeripheralSource::details() const
{
    QJsonObject details = m_identity;
    if (m_activity) {
        const QJsonObject activity = m_activity->toJson();
        for (auto it = activity.begin(); it != activity.end(); ++it)
            details.insert(it.key(), it.value());
    }
    return details;
}

// --- UTM ---

UtmSource::UtmSource(QObject* parent) : QObject(parent) {}

bool UtmSource::enabled() const
{
    return Settings::instance().egais()->enabled();
}

DiagnosticSource::State UtmSource::state() const
{
    QMutexLocker locker(&m_mutex);
    if (m_lastFailed)
        return State::Error;
    return m_lastSuccessAt.isValid() ? State::Ok : State::Warning;
}

QString UtmSource::lastError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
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

void UtmSource::connectionSucceeded()
{
    QMutexLocker locker(&m_mutex);
    m_lastSuccessAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = false;
}

void UtmSource::connectionFailed()
{
    QMutexLocker locker(&m_mutex);
    m_lastError = QStringLiteral("УТМ не отвечает");
    m_lastErrorAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = true;
}

void UtmSource::authorisationFailed()
{
    QMutexLocker locker(&m_mutex);
    m_lastError = QStringLiteral("Ошибка авторизации на сервере");
    m_lastErrorAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = true;
}

void UtmSource::commandFailed()
{
    QMutexLocker locker(&m_mutex);
    m_lastError = QStringLiteral("Ошибка выполнения команды УТМ");
    m_lastErrorAt = QDateTime::currentDateTimeUtc();
    m_lastFailed = true;
}

// --- devices that do not report yet ---

QString SettingsOnlySource::name() const
{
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
    QJsonObject details{{QStringLiteral("note"), QStringLiteral("Модуль не передаёт своё состояние")}};
    if (m_device == Device::MarkingModule) {
        details.insert(QStringLiteral("host"), settings.chz()->lmHost());
        details.insert(QStringLiteral("port"), settings.chz()->lmPort());
    } else {
        details.insert(QStringLiteral("acquiring"), settings.paycard()->acquiring());
    }
    return details;
}
