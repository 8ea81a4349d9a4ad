#pragma once

#include "SimHttp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class BackendSimulator;

// The backend's EGAIS side as the cash desk's UTM relay talks to it. The login
// answer names two absolute URLs with the placeholders the relay fills in:
//     egais_events             <base>/egais/%7B%2A%2A%2A%7D/%7B%2A%2A%7D/events   (client number, pos id)
//     egais_events_from_egais  <base>/egais/%7B%2A%7D/answer                      (client id, "id" kept)
// A poll takes the queued commands; with none queued it is held pollHoldMs and
// then ended with 504, as the backend's gateway does. A poll with a session the
// backend does not know gets {"error": {"code": 10}}. A command may carry an
// XML document, served at <base>/egais/xml/<n> to a logged-in client. Answers
// are recorded and answered {"result": "ok"} (or the result set for them).
//
// The command-line simulator is driven over HTTP under "/sim/egais":
//     POST /sim/egais/commands      {"url", "method", "pos_id", "xml": text (optional)} -> {"id": n}
//     GET  /sim/egais/answers       {"answers": [{"command": {...}, "data": text}], "polls": n}
//     POST /sim/egais/clear         forgets queued commands and recorded answers
//     POST /sim/egais/settings      {"poll_hold_ms": n, "answer_result": text}
//
// Usage:
//     EgaisRoutes* egais = EgaisRoutes::of(&backend);
//     egais->addCommand(utmUrl + "/opt/out", "GET", 1);
//     ... QTRY_COMPARE(egais->answers().size(), 1);
class EgaisRoutes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EgaisRoutes)

public:
    static constexpr const char* ControlPath = "/sim/egais";
    static constexpr int DefaultPollHoldMs = 10000;

    struct Answer
    {
        QJsonObject command;
        QString data;
        QString session;
    };

    static EgaisRoutes* install(BackendSimulator* backend);
    static EgaisRoutes* of(const BackendSimulator* backend);

    // The two URL templates of the login answer.
    QString eventsUrlTemplate() const;
    QString answerUrlTemplate() const;

    // Queues a command for the next poll; `xml` non-empty adds the document. Returns the command's id.
    int addCommand(const QString& url, const QString& method, int posId, const QByteArray& xml = QByteArray());
    // Queues any element of "data" as it stands (for malformed lists).
    void addRawElement(const QJsonValue& element) { m_queue.append(element); }
    int queuedCount() const { return m_queue.size(); }

    QList<Answer> answers() const { return m_answers; }
    int polls() const { return m_polls; }
    void clear();

    void setPollHold(int ms) { m_pollHoldMs = ms; }
    // The "result" of the answers' replies ("ok" by default).
    void setAnswerResult(const QString& result) { m_answerResult = result; }

signals:
    void answerReceived();

private:
    explicit EgaisRoutes(BackendSimulator* backend);
    void addRoutes();
    void addControlRoutes();
    Sim::Reply poll(const Sim::Request& request);
    Sim::Reply answer(const Sim::Request& request);
    Sim::Reply xml(const Sim::Request& request) const;
    bool loggedIn(const Sim::Request& request) const;

    BackendSimulator* m_backend = nullptr;
    QJsonArray m_queue;
    QList<QByteArray> m_documents;
    QList<Answer> m_answers;
    int m_nextId = 1;
    int m_polls = 0;
    int m_pollHoldMs = DefaultPollHoldMs;
    QString m_answerResult = QStringLiteral("ok");
};
