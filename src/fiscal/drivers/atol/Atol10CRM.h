#pragma once

#include "Fptr10.h"
#include "HardwareRegister.h"

#include <memory>
#include <optional>

// The ATOL register through the driver library 10 (or its simulator): one
// handle, numbered parameters, every failing call turned into a result with the
// library's code and text. Receipts that fail after opening are cancelled, so
// the register is never left with an open document. Waits for the register's
// marking checks are bounded and keep the event loop running.
//
// Usage (start-up):
//     auto crm = new Atol10CRM(std::move(library), parent);
//     crm->setSettings(Settings::instance().crmAtol10()->deviceSettings());
//     if (!crm->init()) ...
class Atol10CRM final : public HardwareRegister
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Atol10CRM)

public:
    // A marking check is polled every 500 ms, at most 10 times.
    static constexpr int MarkingPollMs = 500;
    static constexpr int MarkingPollCount = 10;
    // Result codes of this driver.
    static constexpr int OpenReceiptError = 1025;
    static constexpr int SaleError = 1010;
    static constexpr int ItemError = 1502;
    static constexpr int UnknownPaymentTypeError = 1503;
    static constexpr int PaymentError = 1504;
    static constexpr int UnknownPaymentMethodError = 1505;
    static constexpr int CloseReceiptError = 1507;
    static constexpr int ZReportCheckError = 1510;
    static constexpr int ZReportError = 1511;
    static constexpr int ZReportNotClosedError = 1512;
    static constexpr int NoClientContactError = 1513;

    explicit Atol10CRM(std::unique_ptr<Fptr10Api> library, QObject* parent = nullptr);
    ~Atol10CRM() override;

    // The library's connection settings text ("device_settings"), before init().
    void setSettings(const QString& settings);

    // Item VAT rate → the library's tax type (0 for a rate not in the table).
    static int taxType(int vat);

public slots:
    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override { return QStringLiteral("Atol10"); }
    bool is54Fz() override { return true; }
    UnsentDocuments unsentDocuments() override;

    bool itemPostPreLine() override { return true; }
    int headerLineCount() override { return 3; }
    int trailerLineCount() override { return 3; }
    int lineLength() override { return 127; }
    int messageMaxLength() override { return 127; }
    int itemMaxLength() override { return 127; }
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
    // One library call; on failure the library's code and text are kept and logged.
    bool run(Fptr10::Call call);
    void set(int param, const QVariant& value) { m_library->setParam(param, value); }
    // "<prefix> (<code>): <text>" with the last failure.
    QString failure(const QString& pattern) const;
    bool queryShiftState(int* state);
    bool readTaxSystems();
    bool printLine(const QString& text, int alignment = -1);
    // One device setting of the table in Fptr10.h, logged.
    bool writeSetting(int setting, const QVariant& value);
    // The code of the last failure, never 0.
    int failedCode() const;
    void registerCashier(const QString& name, const QString& inn);
    // The receipt's steps (HardwareRegister).
    Step openReceipt(const ReceiptDocument& document, bool refund) override;
    Step printHeader(const ReceiptDocument& document) override;
    Step addItem(const ReceiptItem& item, bool refund) override;
    Step addBuyer(const ReceiptDocument& document) override;
    Step addTotals(const ReceiptDocument& document) override;
    Step closeReceipt(const ReceiptDocument& document) override;
    void cancelReceipt() override;
    CrmResult cashMove(int amount, bool income);
    // The register's marking check; none when it did not happen (a failed call, a wait run out).
    std::optional<quint8> checkAtRegister(const MarkingCodeRequest& request, bool accept, bool online);
    // Waits (bounded) until the register reports its marking checks ready.
    bool waitMarkingReady(Fptr10::Call call);

    std::unique_ptr<Fptr10Api> m_library;
    QString m_settings;
    int m_ffd = 0;
    bool m_internet = false;
    // The receipt being printed holds a marked good (its checks are awaited before closing).
    bool m_receiptMarked = false;
    int m_errorCode = 0;
    QString m_errorText;
};
