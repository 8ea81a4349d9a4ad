#pragma once

#include "ClassicFr.h"
#include "FDF.h"
#include "HardwareRegister.h"

#include <memory>
#include <optional>

// The Shtrih-M register through its driver library (or the library's
// simulator): each command prepared with properties, the register password sent
// before each one, every failing command turned into a result with the
// register's code and text. A document left open by a failure is cancelled, and
// one found open before a new document is cancelled first. The wait for the
// printer after a receipt is bounded and keeps the event loop running.
//
// Usage (start-up):
//     auto crm = new ShtrihmCRMClassic(std::move(library), parent);
//     crm->setCodeCard(Settings::instance().crm()->codeCard());
//     if (!crm->init()) ...
class ShtrihmCRMClassic final : public HardwareRegister
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShtrihmCRMClassic)

public:
    // After closing a receipt the printer is asked every second, at most 30 times.
    static constexpr int PrintPollMs = 1000;
    static constexpr int PrintPollCount = 30;

    // Receipt result codes of this driver.
    static constexpr int TableReadError = 1221;
    static constexpr int HeaderError = 1201;
    static constexpr int PreLineError = 1205;
    static constexpr int ItemError = 1226;
    static constexpr int MarkingCodeError = 1551;
    static constexpr int Tag1262Error = 1552;
    static constexpr int PostLineError = 1207;
    static constexpr int ClientContactError = 1203;
    static constexpr int PaperOffError = 1204;
    static constexpr int MessageError = 1208;
    static constexpr int UnknownPaymentTypeError = 1210;
    static constexpr int UnknownCardCodeError = 1209;
    static constexpr int UnknownPaymentInListError = 1220;
    static constexpr int BadCardCodeInListError = 1222;
    static constexpr int CloseReceiptError = 1231;

    // Connection through the register's USB network adapter.
    static constexpr int ConnectionTypeTcp = 6;

    explicit ShtrihmCRMClassic(std::unique_ptr<ClassicFrApi> library, QObject* parent = nullptr);
    ~ShtrihmCRMClassic() override;

    // The register's payment type number for card payments ("code_card"), before init().
    void setCodeCard(int code);

    // Item VAT rate → the register's tax number (0 for a rate not in the table).
    static int taxNumber(int vat);

public slots:
    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("ShtrihMClassic"); }
    bool is54Fz() override;
    UnsentDocuments unsentDocuments() override;

    bool itemPostPreLine() override { return true; }
    int headerLineCount() override { return 2; }
    int trailerLineCount() override { return 3; }
    int lineLength() override { return 256; }
    int messageMaxLength() override { return 256; }
    int itemMaxLength() override { return 256; }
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
    QString lastDocNum() override { return QString(); }
    QString lastFpd() override { return QString(); }
    quint8 validateMarkingCode(MarkingCodeRequest request, bool accept, bool online) override;

private:
    // One command with the register password; on failure the code and text are kept and logged.
    bool run(const QString& command);
    bool runWithPassword(const QString& command, const QVariant& password);
    void set(const QString& property, const QVariant& value) { m_library->set(property, value); }
    QVariant get(const QString& property) { return m_library->get(property); }
    // `pattern` with %1 the register's code and %2 its text.
    QString failure(const QString& pattern) const;
    // The register's code of the last failure, never 0.
    int failedCode() const;
    // The register's marking check; none when it did not happen (its command failed).
    std::optional<quint8> checkAtRegister(const MarkingCodeRequest& request, bool accept, bool online);
    // Sets the paper receipt switch (table 17 field 7) back after an electronic-only receipt.
    void restorePaperReceipt();
    bool connectTo(const QString& address);
    bool ecrStatus();
    int ecrMode();
    bool readTable(int table, int row, int field, QVariant* value, bool text);
    bool writeTable(int table, int row, int field, const QVariant& value);
    bool printString(const QString& text);
    bool printQrCode(const QByteArray& data);
    // Before each document: cancel one left open, open the shift when it is closed.
    void prepareDocument();
    void cancelDocument();
    bool readTaxSystems();
    // The receipt's steps (HardwareRegister).
    Step openReceipt(const ReceiptDocument& document, bool refund) override;
    Step printHeader(const ReceiptDocument& document) override;
    Step addItem(const ReceiptItem& item, bool refund) override;
    Step addBuyer(const ReceiptDocument& document) override;
    Step addTotals(const ReceiptDocument& document) override;
    Step closeReceipt(const ReceiptDocument& document) override;
    void cancelReceipt() override;
    void endReceipt() override;
    CrmResult cashMove(int amount, bool income);
    CrmResult report(bool withCleaning);
    // Waits (bounded) until the printer has printed the closed receipt.
    bool waitForPrinting();

    std::unique_ptr<ClassicFrApi> m_library;
    int m_password = 0;
    int m_codeCard = 2;
    FDF::Version m_ffd = FDF::Unknown;
    int m_resultCode = 0;
    QString m_resultText;
    // The receipt being printed switched the paper receipt off.
    bool m_paperOff = false;
};
