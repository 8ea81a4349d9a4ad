#pragma once

#include "AbstractHttpHandler.h"
#include "ActivityRecord.h"

#include <QJsonObject>

class AbstractScale;
class DeviceWorker;

// The scale's HTTP API: "/api/scale" tells which scale is attached and
// "/api/scale/get" reads the weight ("weight" and "cost" as text, "price" as a
// number). Any method is accepted. The scale lives in a thread of its own
// (DeviceWorker): a reading runs there with a limit and the reply is
// completed when it ends. A reading while another is under way is refused as
// busy at once: the port is never opened twice. A reading past its limit is
// answered with the timeout text; what the scale answers after all is logged
// and kept as its last answer for the diagnostics page.
class ScaleHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScaleHandler)

public:
    // A reading waits at most this long for the scale (a silent line included).
    static constexpr int ReadTimeoutMs = 10000;

    // `scale` may be null (no scale configured: the weight answers error 100).
    // A scale made here (no parent) moves into a worker thread of the handler's own.
    explicit ScaleHandler(AbstractScale* scale, QObject* parent = nullptr);
    // The scale lives in `worker` already; `identity` is what it said about
    // itself there ("driver", "vendor", "model"). Not owned.
    ScaleHandler(DeviceWorker* worker, AbstractScale* scale, const QJsonObject& identity, QObject* parent = nullptr);

    // The limit of a reading: ReadTimeoutMs unless set lower (a shop that wants to hear of a silent scale sooner).
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms > 0 ? qMin(ms, ReadTimeoutMs) : ReadTimeoutMs; }

    // Never called from here: only in the scale's thread, through worker().
    AbstractScale* scale() const { return m_scale; }
    DeviceWorker* worker() const { return m_worker; }
    QJsonObject identity() const { return m_identity; }

    // The device's last answer and last error as this handler sent them, in words.
    const ActivityRecord& activity() const { return m_activity; }

    // A reply of the API in words, as the diagnostics page shows it: "вес 0.5 кг, стабильный",
    // "весы Штрих-М Штрих-Принт", "ошибка 100: весы не настроены".
    static QString answerText(const QJsonObject& body);

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QJsonObject information() const;
    void weight(HttpResponse* response);
    void answer(HttpResponse* response, const QJsonObject& body);
    // Notes the answer in the scale's record, in words.
    void note(const QJsonObject& body);

    AbstractScale* m_scale = nullptr;
    DeviceWorker* m_worker = nullptr;
    QJsonObject m_identity;
    int m_timeoutMs = ReadTimeoutMs;
    ActivityRecord m_activity;
};
