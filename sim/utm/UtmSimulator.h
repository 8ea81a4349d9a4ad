#pragma once

#include "SimHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The shop's UTM (EGAIS transport module) as the cash desk talks to it:
// documents uploaded as "multipart/form-data" (field "xml_file"), the ChequeV3
// upload at "/xml?type=ChequeV3" answered with a verification URL and a sign,
// and any other request (the commands the backend relays) answered with a
// small XML document. Every request is recorded; uploads are also kept as
// parsed parts, so a test can compare the bytes that arrived.
//
// Answers can be set per method and path; the cheque answer can be switched to
// one without a sign, to unreadable text or to HTTP 500 with an XML error
// document. Slowness and being down are the switches of Sim::HttpServer.
//
// The command-line simulator is driven over HTTP under "/sim/utm":
//     GET  /sim/utm/requests   {"requests": [{"method", "path", "query", "headers": {...}, "body"}],
//                               "uploads": [{"path", "query", "name", "filename", "content_type", "xml"}]}
//     POST /sim/utm/answers    {"method": "GET"|"*", "path": regex, "status": n, "body": text}
//     POST /sim/utm/cheque     {"mode": "ok"|"nosign"|"garbage"|"refuse"}
//     POST /sim/utm/clear      forgets recorded requests and answers set
//
// Usage:
//     UtmSimulator utm;
//     utm.listen();
//     Settings::instance().egais()->setUtmAddress(utm.baseUrl().toString());
class UtmSimulator final : public Sim::HttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UtmSimulator)

public:
    static constexpr const char* ControlPath = "/sim/utm";
    static constexpr const char* FsrarId = "030000000001";

    enum class ChequeMode { Ok, NoSign, Garbage, Refuse };

    struct Upload
    {
        QString path;
        QString query;
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
        QByteArray xml;
    };

    explicit UtmSimulator(QObject* parent = nullptr);

    void setChequeMode(ChequeMode mode) { m_chequeMode = mode; }
    // Answers requests of `method` ("*": any) whose path matches `pathPattern`.
    void setAnswer(const QByteArray& method, const QString& pathPattern, int status, const QByteArray& body);
    // Requests other than the "/sim/" control ones, oldest first.
    QList<Sim::Request> utmRequests() const;
    QList<Upload> uploads() const { return m_uploads; }
    void clear();

    // The error document the UTM sends with HTTP 500.
    static QByteArray errorDocument(const QString& message);
    // The answer to an accepted document: url, sign and ver.
    static QByteArray chequeAnswer(int number, bool withSign);
    // The parts of a "multipart/form-data" body; empty when it is not one.
    static QList<Upload> parseMultipart(const QByteArray& contentType, const QByteArray& body);

private:
    struct Answer
    {
        QByteArray method;
        QRegularExpression path;
        int status = 200;
        QByteArray body;
    };

    Sim::Reply utm(const Sim::Request& request);
    Sim::Reply cheque(const Sim::Request& request);
    void addControlRoutes();

    ChequeMode m_chequeMode = ChequeMode::Ok;
    QList<Answer> m_answers;
    QList<Upload> m_uploads;
    int m_cheques = 0;
};
