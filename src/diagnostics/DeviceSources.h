#pragma once

#include "DiagnosticSource.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>

class ActivityRecord;
class CRMHandler;
class DeviceWorker;

// The fiscal register: its driver, whether it answers and its shift is open
// (asked in the register's thread at most every ProbeIntervalMs and never
// while it is at work; the page shows the last answers), the last answer and
// error its API sent, and the operations that answered after their limit.
class RegisterSource final : public DiagnosticSource
{
public:
    static constexpr int ProbeIntervalMs = 30000;

    // `handler` null: the register is switched off.
    explicit RegisterSource(CRMHandler* handler);

    QString name() const override { return QStringLiteral("register"); }
    QString title() const override { return QStringLiteral("ККТ"); }
    bool enabled() const override { return !m_handler.isNull(); }
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

private:
    void refresh() const;

    QPointer<CRMHandler> m_handler;
    mutable QElapsedTimer m_probed;
    mutable bool m_connected = false;
    mutable bool m_dayOpened = false;
    mutable QString m_driver;
    mutable QDateTime m_probedAt;
};

// A device behind one of the small JSON APIs (scale, customer display): the
// handler's record of its answers (a late one among them), what it says about
// itself and, with its worker, whether it is at work and the calls that
// answered after their limit.
class PeripheralSource final : public DiagnosticSource
{
public:
    // `activity` null: the device is switched off. `worker` may be null.
    PeripheralSource(const QString& name, const QString& title, const ActivityRecord* activity,
                     const QJsonObject& identity, DeviceWorker* worker = nullptr);

    QString name() const override { return m_name; }
    QString title() const override { return m_title; }
    bool enabled() const override { return m_activity != nullptr; }
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

private:
    const QString m_name;
    const QString m_title;
    const ActivityRecord* m_activity = nullptr;
    const QJsonObject m_identity;
    QPointer<DeviceWorker> m_worker;
};

// The EGAIS UTM as the relay (in its own thread) reports it by signals. The relay
// logs in to the backend with the cash desk's login and password: while either is
// not set it cannot work, and the card says so; a login that failed is an error
// until one succeeds.
class UtmSource final : public QObject, public DiagnosticSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UtmSource)

public:
    explicit UtmSource(QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("utm"); }
    QString title() const override { return QStringLiteral("УТМ ЕГАИС"); }
    bool enabled() const override;
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

public slots:
    void connectionSucceeded();
    void connectionFailed();
    void authorisationFailed();
    void commandFailed();
    void loginFailed(const QString& outcome);
    void loggedIn();

private:
    // Why the relay cannot work with the present settings; empty when it can.
    static QString missingSetting();
    void fail(const QString& error);

    mutable QMutex m_mutex;
    QDateTime m_lastSuccessAt;
    QDateTime m_lastErrorAt;
    QString m_lastError;
    bool m_lastFailed = false;
    bool m_loginFailed = false;
};

// The local marking module ("ЛМ ЧЗ") and TS PIoT as the settings set them up, with the
// module's last status. Switched on without the marking operator's token (it comes with
// the backend's environment document) the module cannot be initialised: a warning
// with that reason. A module that answered with a status other than "ready" is a warning.
class MarkingModuleSource final : public DiagnosticSource
{
public:
    // `moduleStatus` gives the module's last status ("" until it answered); may be empty.
    explicit MarkingModuleSource(std::function<QString()> moduleStatus) : m_moduleStatus(std::move(moduleStatus)) {}

    QString name() const override { return QStringLiteral("marking"); }
    QString title() const override { return QStringLiteral("Модуль маркировки"); }
    bool enabled() const override;
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

private:
    QString status() const;

    const std::function<QString()> m_moduleStatus;
};

// A device whose own module does not report its state yet (the marking
// module, the payment terminal): whether the settings switch it on. Its module
// takes this place by implementing DiagnosticSource itself.
class SettingsOnlySource final : public DiagnosticSource
{
public:
    enum class Device { MarkingModule, PaymentTerminal };

    explicit SettingsOnlySource(Device device) : m_device(device) {}

    QString name() const override;
    QString title() const override;
    bool enabled() const override;
    State state() const override { return State::Ok; }
    QString lastError() const override { return QString(); }
    QJsonObject details() const override;

private:
    const Device m_device;
};
