#pragma once

#include "FDF.h"
#include "HardwareRegister.h"
#include "PiritPrinter.h"

#include <memory>

// The Pirit / Viki Print register through the Pirit library (or its
// simulator), behind PiritPrinter. Every failing call becomes a result with the
// library's code and its error text; a document that fails after opening is
// cancelled.
//
// Usage (start-up):
//     auto crm = new PiritCRM(std::move(library), parent);
//     crm->setCodeCard(Settings::instance().crm()->codeCard());
//     if (!crm->init()) ...
class PiritCRM final : public HardwareRegister
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PiritCRM)

public:
    // Receipt result codes of this driver.
    static constexpr int ItemError = 1401;
    static constexpr int OpenDocumentError = 1402;
    static constexpr int UnknownPaymentError = 1403;
    static constexpr int PaymentError = 1404;
    static constexpr int CloseDocumentError = 1405;
    static constexpr int ClientContactError = 1406;
    static constexpr int PrepaymentError = 1407;
    static constexpr int PostpaymentError = 1408;
    static constexpr int MarkingCodeError = 1409;
    static constexpr int PaymentInListError = 1424;
    // Long requisites are printed in pieces of this many bytes when they do not fit whole.
    static constexpr int PieceBytes = 70;

    explicit PiritCRM(std::unique_ptr<PiritLibApi> library, QObject* parent = nullptr);
    ~PiritCRM() override;

    // The register's payment type number for card payments ("code_card"), before init().
    void setCodeCard(int code);

    // Item VAT rate → the register's tax number (0 for a rate not in the table).
    static int taxNumber(int vat);

    PiritPrinter& printer() { return m_printer; }

public slots:
    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("Pirit-lib"); }
    bool is54Fz() override { return true; }
    UnsentDocuments unsentDocuments() override;

    bool itemPostPreLine() override { return true; }
    int headerLineCount() override { return 3; }
    int trailerLineCount() override { return 3; }
    int lineLength() override { return 32; }
    int messageMaxLength() override { return 255; }
    int itemMaxLength() override { return 255; }
    int quantityDecimalPlaces() override { return 3; }

    QVariantMap additionalInfo() override;
    QJsonObject ccmInfo() override;
    CrmResult setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer) override;
    CrmResult setCrmOptions() override;
    bool isDayOpened() override;
    bool shiftExceed24h() override;
    int openShift(QString cashier) override;
    CrmResult nonFiscal(NonFiscalItems items) override;
    CrmResult zReport(QString cashier) override;
    CrmResult xReport(QString cashier) override;
    CrmResult sale(ReceiptDocument document) override;
    CrmResult purchase(ReceiptDocument document) override;
    CrmResult refund(ReceiptDocument document) override;
    CrmResult cashIn(int amount, QString cashier) override;
    CrmResult cashOut(int amount, QString cashier) override;
    CrmResult egaisSlip(QStringList lines, QString url, QString sign, int& errorCode) override;
    CrmResult paycardSlip(PaycardSlip slip) override;
    CrmResult correction(CorrectionData data) override;
    CrmResult checkMarkingCode(MarkingCodeRequest request) override;
    QList<int> registeredTaxSystems() override;
    QString fdfVersion() override;
    QString lastDocNum() override;
    QString lastFpd() override;
    quint8 validateMarkingCode(MarkingCodeRequest request, bool accept, bool online) override;

private:
    bool openPort();
    // One entry of the settings table (see the table in PiritCRM.cpp), logged.
    bool writeSetting(int table, int index, const QVariant& value);
    bool readTaxSystems();
    // The warning lines of a document that could not be opened.
    void logOpenFailure(const QString& headline);
    // Prints `text`; when it does not fit whole, in pieces of PieceBytes bytes.
    bool printLong(const QString& text, const QString& wholeFailed, const QString& splitLog,
                   const QString& splitFailed);
    QByteArray receiptData(int field);
    // The receipt's steps (HardwareRegister).
    Step openReceipt(const ReceiptDocument& document, bool refund) override;
    Step printHeader(const ReceiptDocument& document) override;
    Step addItem(const ReceiptItem& item, bool refund) override;
    Step addBuyer(const ReceiptDocument& document) override;
    Step addTotals(const ReceiptDocument& document) override;
    Step closeReceipt(const ReceiptDocument& document) override;
    void cancelReceipt() override;
    // A failed receipt step: "<step> <text> (<library code>): <error text>".
    Failure stepFailed(int step, const QString& pattern);
    // A header, item or message line; a failure is only logged.
    void printReceiptLine(const QString& text, const char* what);
    CrmResult cashMove(int amount, bool income);
    CrmResult report(bool z, const QString& cashier);

    PiritPrinter m_printer;
    int m_codeCard = 2;
    FDF::Version m_ffd = FDF::Unknown;
};
