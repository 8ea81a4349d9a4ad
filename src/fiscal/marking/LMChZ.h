#pragma once

#include "BackendClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

// Client of the shop's local marking module ("ЛМ ЧЗ"): address, user name,
// password and the marking operator's token come from ChZSettings, read afresh
// on every request. Every request carries Basic authentication and waits for
// its reply in a local event loop (other requests keep being served) for at
// most timeout() ms. The last status the module told is kept; updateStatus()
// initialises a module that is not "ready" and looks again every
// RecheckIntervalMs until it is.
//
// Usage:
//     auto* module = new LMChZ(this);
//     module->updateStatus();
//     const BackendReply reply = module->outCheck(cis);
class LMChZ final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LMChZ)

public:
    static constexpr int RecheckIntervalMs = 10000;
    // The module is a device on the shop's network: a silent one must not hold a check for long.
    static constexpr int DefaultTimeoutMs = 30000;
    static const QString Ready;

    explicit LMChZ(QObject* parent = nullptr);

    // "http://" + "lm_host" + ":" + "lm_port"
    static QUrl baseUrl();
    // "Basic " + Base64 of user name + ":" + password.
    static QByteArray authorization();

    // The last status the module told (empty until it answered).
    QString lastStatus() const { return m_status; }
    int timeout() const { return m_timeoutMs; }
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int recheckInterval() const { return m_recheck.interval(); }
    void setRecheckInterval(int ms) { m_recheck.setInterval(ms); }
    bool isRechecking() const { return m_recheck.isActive(); }

    // POST "/api/v2/cis/outCheck" with {"cis_list": [{"cis": cis}]}; the reply as it came.
    BackendReply outCheck(const QString& cis);
    // POST "/api/v2/init" with the marking operator's token.
    void init();
    // GET "/api/v2/status": the answer's "status" (empty when there is none).
    QString status();

signals:
    void statusChanged(const QString& status);

public slots:
    // Reads the status; a module that is not ready is initialised and looked at again until it is.
    void updateStatus();

private:
    // Logs `announcement` with the URL, sends with Basic authentication and logs how the reply ended.
    BackendReply send(const QByteArray& verb, const QString& path, const QByteArray& body, const QString& announcement);
    void store(const QString& status);
    void recheck();

    QString m_status;
    QTimer m_recheck;
    int m_timeoutMs = DefaultTimeoutMs;
    // updateStatus() and the re-check wait in event loops; a second one meanwhile would only repeat them.
    bool m_checking = false;
};
