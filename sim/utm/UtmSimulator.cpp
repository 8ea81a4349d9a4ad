/*
 * Fakes the UTM over HTTP for tests and for the command-line simulator. Requests taken by the
 * catch-all route go through utm(), which stores each multipart part it finds in m_uploads and
 * then answers from the list built by setAnswer, newest entry first, or with a numbered default
 * document. POST /xml runs the same recording through utm() and, for type=ChequeV3, replaces the
 * reply with one chosen by m_chequeMode. The control routes under ControlPath return the log and
 * the uploads as JSON and change the answers and the cheque mode. clear() resets the log, answers,
 * uploads and mode together.
 */
#include "UtmSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

const QByteArray XmlContentType = "application/xml; charset=UTF-8";
// Prefixed to the error, cheque and default documents built here, but not to set answers or the
// garbage cheque reply.
const QByteArray XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

// Every XML reply shares one content type; the status defaults to 200, so only error paths pass
// one.
Sim::Reply xmlReply(const QByteArray& body, int status = 200)
{
    return Sim::Reply::text(body, status, XmlContentType);
}

// Finds one "key=value" parameter in a ';'-separated header. For example, `form-data;
// name="xml_file"; filename="a.xml"` with name "name" skips the first piece and returns xml_file
// without quotes. "filename=..." does not start with "name=", so the two keys never collide. A
// missing key gives an empty array.
QByteArray parameter(const QByteArray& header, const QByteArray& name)
{
    const QList<QByteArray> pieces = header.split(';');
    for (const QByteArray& piece : pieces) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(name + '=')) {
            QByteArray value = trimmed.mid(name.size() + 1);
            // Quotes are stripped only when both ends have one; a lone `"` passes both tests but
            // fails the size check and is returned as is.
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return QByteArray();
}

} // namespace

// Three groups of routes: any method on any path to utm(), POST /xml to cheque(), then the control
// routes.
UtmSimulator::UtmSimulator(QObject* parent) : Sim::HttpServer(parent)
{
    addRoute("*", QStringLiteral("/.*"), [this](const Sim::Request& request) { return utm(request); });
    addRoute("POST", QStringLiteral("/xml"), [this](const Sim::Request& request) { return cheque(request); });
    addControlRoutes();
}

// Prepending lets a later answer for the same path take precedence, because utm() returns the
// first match. The pattern is anchored, so it must match the whole path; "/api" does not match
// "/api/x".
void UtmSimulator::setAnswer(const QByteArray& method, const QString& pathPattern, int status, const QByteArray& body)
{
    m_answers.prepend(
        {method.toUpper(), QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)), status, body});
}

QList<Sim::Request> UtmSimulator::utmRequests() const
{
    QList<Sim::Request> result;
    const QList<Sim::Request> all = requestLog();
    for (const Sim::Request& request : all) {
        // Leaves out the control calls, so a test reading the log sees only what the cash desk
        // sent.
        if (!request.path.startsWith(QLatin1String(ControlPath)))
            result.append(request);
    }
    return result;
}

void UtmSimulator::clear()
{
    clearRequestLog();
    m_answers.clear();
    m_uploads.clear();
    // The cheque mode returns to Ok, just as a fresh simulator starts.
    m_chequeMode = ChequeMode::Ok;
}

QByteArray UtmSimulator::errorDocument(const QString& message)
{
    // The message is escaped, so "<" and "&" in it become entities and cannot break the document.
    return XmlDeclaration + "<A><error>" + message.toHtmlEscaped().toUtf8() + "</error><ver>2</ver></A>";
}

QByteArray UtmSimulator::chequeAnswer(int number, bool withSign)
{
    // The ampersands are written as "&amp;" because the URL is placed inside XML text.
    const QByteArray url = "https://check.egais.ru?id=sim-" + QByteArray::number(number) +
                           "&amp;dt=0512191430&amp;cn=" + QByteArray(FsrarId);
    QByteArray body = XmlDeclaration + "<A><url>" + url + "</url>";
    if (withSign)
        body += "<sign>" + QByteArray("5A1F").repeated(32) + "</sign>";
    body += "<ver>2</ver></A>";
    return body;
}

// For "multipart/form-data; boundary=XYZ" the delimiter is "--XYZ". A body of "--XYZ\r\n" +
// headers + "\r\n\r\n<x/>\r\n--XYZ--" yields one part whose xml is "<x/>". Anything before the
// first delimiter is skipped by indexOf.
QList<UtmSimulator::Upload> UtmSimulator::parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    QList<Upload> parts;
    if (!contentType.trimmed().startsWith("multipart/form-data"))
        return parts;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    int position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // "--" right after a delimiter marks the closing delimiter, so no more parts follow.
        if (body.mid(position, 2) == "--")
            break;
        // The line break after the delimiter is skipped without being checked.
        position += 2; // CR LF
        const int headersEnd = body.indexOf("\r\n\r\n", position);
        if (headersEnd < 0)
            break;
        // A part's content ends at the CRLF before the next delimiter; that CRLF is not kept in
        // xml. Without a following delimiter the part is dropped and parsing stops.
        const int next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0)
            break;
        Upload part;
        // Lines are split on '\n' and then trimmed, which also removes the '\r' of each CRLF.
        // Header names are compared case-insensitively, but parameter names are not.
        const QList<QByteArray> headers = body.mid(position, headersEnd - position).split('\n');
        for (const QByteArray& line : headers) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:")) {
                part.name = parameter(trimmed, "name");
                part.fileName = parameter(trimmed, "filename");
            } else if (trimmed.toLower().startsWith("content-type:")) {
                // sizeof counts the terminating null, so subtracting one gives the 13 characters
                // of "content-type:".
                part.contentType = trimmed.mid(int(sizeof("content-type:")) - 1).trimmed();
            }
        }
        part.xml = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        // Moves to the start of the next delimiter, past its leading CRLF, so the loop adds the
        // delimiter length again.
        position = next + 2;
    }
    return parts;
}

Sim::Reply UtmSimulator::utm(const Sim::Request& request)
{
    // Uploads are recorded before any answer is chosen, so even a request answered with an error
    // status leaves its parts for the test.
    QList<Upload> parts = parseMultipart(request.header("Content-Type"), request.body);
    for (Upload& part : parts) {
        part.path = request.path;
        part.query = request.query;
        m_uploads.append(part);
    }
    // m_answers holds the newest entry first, so the latest matching setAnswer wins. The method
    // "*" matches any request method.
    for (const Answer& answer : qAsConst(m_answers)) {
        if ((answer.method == "*" || answer.method == request.method.toUpper()) &&
            answer.path.match(request.path).hasMatch())
            return xmlReply(answer.body, answer.status);
    }
    // The UTM's usual short answer: an identifier of the request it took.
    return xmlReply(XmlDeclaration + "<A><url>" + QByteArray::number(requestLog().size()) + "</url><ver>2</ver></A>");
}

Sim::Reply UtmSimulator::cheque(const Sim::Request& request)
{
    // Runs utm() first so that this upload is recorded and any set answer is ready as the reply
    // for non-cheque uploads.
    const Sim::Reply recorded = utm(request);
    // Only type=ChequeV3 gets the cheque behaviour; every other /xml upload returns what utm()
    // gave, including a set answer.
    if (QUrlQuery(request.query).queryItemValue(QStringLiteral("type")) != QLatin1String("ChequeV3"))
        return recorded;
    const QList<Upload> parts = parseMultipart(request.header("Content-Type"), request.body);
    // The file must be the first part and be named exactly "xml_file"; otherwise the reply is HTTP
    // 500 with an error document, whatever the mode is.
    if (parts.isEmpty() || parts.first().name != "xml_file")
        return xmlReply(errorDocument(QStringLiteral("Не найден файл xml_file")), 500);
    switch (m_chequeMode) {
    case ChequeMode::Ok:
        // The prefix increment makes the first cheque number 1, and every accepted cheque gets a
        // new number.
        return xmlReply(chequeAnswer(++m_cheques, true));
    case ChequeMode::NoSign:
        return xmlReply(chequeAnswer(++m_cheques, false));
    case ChequeMode::Garbage:
        // Cut off inside an open <sign> element, with no declaration, so the reply is not
        // well-formed XML, but its status is 200.
        return xmlReply("<A><url>https://check.egais.ru</url><sign>");
    case ChequeMode::Refuse:
        return xmlReply(errorDocument(QStringLiteral("Документ не прошёл проверку")), 500);
    }
    // Reached only for a mode value outside the four enumerators.
    return recorded;
}

void UtmSimulator::addControlRoutes()
{
    // The control prefix is escaped so that its characters match literally inside the route
    // patterns.
    const QString control = QRegularExpression::escape(QString::fromLatin1(ControlPath));
    addRoute("GET", control + QStringLiteral("/requests"), [this](const Sim::Request&) {
        QJsonArray requests;
        for (const Sim::Request& request : utmRequests()) {
            QJsonObject headers;
            // Headers become JSON keys, so when a name repeats, the later value replaces the
            // earlier one.
            for (const auto& header : request.headers)
                headers.insert(QString::fromLatin1(header.first), QString::fromUtf8(header.second));
            requests.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                                        {QStringLiteral("path"), request.path},
                                        {QStringLiteral("query"), request.query},
                                        {QStringLiteral("headers"), headers},
                                        {QStringLiteral("body"), QString::fromUtf8(request.body)}});
        }
        QJsonArray uploads;
        for (const Upload& upload : qAsConst(m_uploads)) {
            uploads.append(QJsonObject{{QStringLiteral("path"), upload.path},
                                       {QStringLiteral("query"), upload.query},
                                       {QStringLiteral("name"), QString::fromUtf8(upload.name)},
                                       {QStringLiteral("filename"), QString::fromUtf8(upload.fileName)},
                                       {QStringLiteral("content_type"), QString::fromUtf8(upload.contentType)},
                                       {QStringLiteral("xml"), QString::fromUtf8(upload.xml)}});
        }
        return Sim::Reply::json({{QStringLiteral("requests"), requests}, {QStringLiteral("uploads"), uploads}});
    });
    addRoute("POST", control + QStringLiteral("/answers"), [this](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject json = request.jsonObject(&isObject);
        const QString path = json.value(QStringLiteral("path")).toString();
        // The method, status and body may be left out, but a missing, empty or invalid regex
        // pattern is rejected with 400 and nothing is stored.
        if (!isObject || path.isEmpty() || !QRegularExpression(path).isValid())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"method\", \"path\", \"status\", \"body\"}"));
        // The defaults are method "*", status 200 and an empty body.
        setAnswer(json.value(QStringLiteral("method")).toString(QStringLiteral("*")).toLatin1(), path,
                  json.value(QStringLiteral("status")).toInt(200),
                  json.value(QStringLiteral("body")).toString().toUtf8());
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
    addRoute("POST", control + QStringLiteral("/cheque"), [this](const Sim::Request& request) {
        // A missing body or unknown mode gives 400 and leaves the current mode unchanged.
        const QString mode = request.jsonObject().value(QStringLiteral("mode")).toString();
        if (mode == QLatin1String("ok"))
            setChequeMode(ChequeMode::Ok);
        else if (mode == QLatin1String("nosign"))
            setChequeMode(ChequeMode::NoSign);
        else if (mode == QLatin1String("garbage"))
            setChequeMode(ChequeMode::Garbage);
        else if (mode == QLatin1String("refuse"))
            setChequeMode(ChequeMode::Refuse);
        else
            return Sim::Reply::error(400, QStringLiteral("mode: ok, nosign, garbage или refuse"));
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
    addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        clear();
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
}
