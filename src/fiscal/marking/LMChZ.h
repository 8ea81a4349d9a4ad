#pragma once

#include "BackendClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

// Client of the shop's local marking module ("ЛМ ЧЗ"): address, user name,
// password and the marking operator's token come from ChZSettings, read afresh
// on every request. Every request carries Basic authentication, ends within
// timeout() ms and answers by a callback on the calling thread: nothing waits
// for the module (the code check is asked while a request is served, the status
// from timers of the serving thread). The last status the module told is kept;
// updateStatus() initialises a module that is not "ready" and looks again every
// RecheckIntervalMs until it is.
//
// Usage:
//     auto* module = new LMChZ(this);
//     module->updateStatus();
//     module->outCheck(cis, this, [](const BackendReply& reply) { ... });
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

    // POST "/api/v2/cis/outCheck" with {"cis_list": [{"cis": cis}]}: returns at
    // once; `done` gets the reply as it came (or the failure, or the time-out)
    // later on this thread, unless `context` has gone.
    void outCheck(const QString& cis, QObject* context, std::function<void(const BackendReply& reply)> done);
    // POST "/api/v2/init" with the marking operator's token; `done` once the module answered or did not.
    void init(QObject* context, std::function<void()> done);
    // GET "/api/v2/status": `done` gets the answer's "status" (empty when there is none).
    void status(QObject* context, std::function<void(const QString& status)> done);
    // Whether updateStatus() or a re-check waits for the module now.
    bool isChecking() const { return m_checking; }

signals:
    void statusChanged(const QString& status);

public slots:
    // Reads the status; a module that is not ready is initialised and looked at again until it is.
    void updateStatus();

private:
    // Logs `announcement` with the URL, sends with Basic authentication; `done` gets the reply once its end is logged.
    void send(const QByteArray& verb, const QString& path, const QString& announcement, const QByteArray& body,
              QObject* context, std::function<void(const BackendReply& reply)> done);
    // The request of `verb` to `path` with Basic authentication, its URL logged after `announcement`.
    static QNetworkRequest prepare(const QByteArray& verb, const QString& path, const QString& announcement);
    static void logReply(const BackendReply& reply);
    void store(const QString& status);
    void recheck();

    QString m_status;
    QTimer m_recheck;
    // Every request of this client; they end with this object.
    BackendClient* m_client = nullptr;
    int m_timeoutMs = DefaultTimeoutMs;
    // updateStatus() or the re-check waits for an answer; a second one meanwhile would only repeat it.
    bool m_checking = false;
};
