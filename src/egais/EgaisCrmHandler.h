#pragma once

#include "AbstractCRM.h"
#include "CRMHandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

class BackendClient;
class QXmlStreamWriter;

// The fiscal API with the EGAIS step: a sale with alcohol or beer is
// registered with the shop's UTM before anything is printed. On
// "/api/printer/sale" the UTM's verification URL and sign are printed as the
// EGAIS slip and the sale is then printed as usual; "/api/egais/sale" only
// registers. Every other request is the inherited fiscal API's.
//
// The EGAIS steps and the sale run in the register's thread as one register
// operation: a second register request meanwhile gets the busy answer.
class EgaisCrmHandler final : public CRMHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EgaisCrmHandler)

public:
    // Error codes of the EGAIS step in the reply's "error".
    static constexpr int MalformedSale = 100;
    static constexpr int EgaisFailed = 145;
    static constexpr int UtmUnreachable = 146;
    static constexpr int UtmRefused = 147;
    static constexpr int UtmAnswerUnreadable = 148;
    // Register codes of a slip whose QR code failed; tolerated with "ignore_slip_error".
    static constexpr int SlipQrError = 150;
    static constexpr int SlipQrErrorAlt = 111;

    EgaisCrmHandler(AbstractCRM* crm, const DatabaseSet* databases, QObject* parent = nullptr);
    // The register already lives in `worker`; not owned.
    EgaisCrmHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases, QObject* parent = nullptr);

    // "utm_address" with "/" appended when missing, then "xml".
    static QUrl utmUrlFrom(const QString& utmAddress);
    void setUtmUrl(const QUrl& url) { m_utmUrl = url; }
    QUrl utmUrl() const { return m_utmUrl; }
    void setIgnoreSlipError(bool ignore) { m_ignoreSlipError = ignore; }
    bool ignoreSlipError() const { return m_ignoreSlipError; }
    // The limit of the wait for the UTM's answer to an upload.
    void setUtmTimeout(int ms) { m_utmTimeoutMs = ms; }

    // The document head, with the shop's "fsrar_id" and the coming sale number.
    void writeChequeHeader(QXmlStreamWriter& writer, const QJsonObject& sale) const;
    // Uploads one document; prints the slip when asked. `answer` gets the UTM's
    // answer text, `errorCode` the code of a failure.
    bool sendChequeToUtm(const QJsonObject& sale, const QByteArray& xml, QString* answer, int* errorCode,
                         bool printSlip);

signals:
    void utmConnectionError();
    void utmConnectionSuccess();

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    // What the EGAIS steps and the sale did, from the register's thread.
    struct SaleOutcome
    {
        bool busy = false;
        bool timedOut = false;
        // An upload failed: the reply is the error with the UTM's answers.
        bool refused = false;
        // The sale was refused before anything went to the UTM: `sale` says why.
        bool refusedBeforeUtm = false;
        int errorCode = 0;
        QJsonArray responses;
        CrmResult sale;
    };

    // In the register's thread: the uploads, the slip and (when `printing`) the sale.
    SaleOutcome saleOnRegister(const QJsonObject& sale, const QByteArray& alcohol, const QByteArray& beer,
                               int alcoholCount, int beerCount, bool printing, const QByteArray& body, int method);
    void answerSale(HttpResponse* response, const SaleOutcome& outcome, bool printing);
    static void sendError(HttpResponse* response, int status, int error, const QJsonObject& extra = {});
    int chequeNumber() const;

    QUrl m_utmUrl;
    bool m_ignoreSlipError = false;
    int m_utmTimeoutMs = 0;
};
