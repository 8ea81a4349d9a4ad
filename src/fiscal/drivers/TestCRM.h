#pragma once

#include "AbstractCRM.h"

// The register emulator: prints nothing, logs what a register would print,
// pauses as long as a slow device would (keeping the event loop running) and
// answers with fixed results. It lets the front-end and the fiscal API run on
// a desk without a register. Nothing is kept across a restart: the shift reads
// closed after every start and open after the first operation that would open it.
class TestCRM final : public AbstractCRM
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestCRM)

public:
    static constexpr int AdditionalInfoPauseMs = 500;
    static constexpr int SetOptionsPauseMs = 1000;
    static constexpr int ShiftQueryPauseMs = 200;
    static constexpr int ReportPauseMs = 5000;
    static constexpr int ReceiptPauseMs = 3000;
    static constexpr int CashPauseMs = 2000;
    static constexpr int SlipPauseMs = 2000;
    static constexpr int UnknownPaymentError = 1301;
    static constexpr quint8 MarkingCheckStatus = 224;

    explicit TestCRM(QObject* parent = nullptr);

public slots:
    bool init() override;
    void close() override;
    bool isConnected() override;
    QString driverName() override;
    bool is54Fz() override { return false; }
    UnsentDocuments unsentDocuments() override { return {}; }

    bool itemPostPreLine() override { return true; }
    int headerLineCount() override { return 3; }
    int trailerLineCount() override { return 3; }
    int lineLength() override { return 32; }
    int messageMaxLength() override { return 255; }
    int itemMaxLength() override { return 255; }
    int quantityDecimalPlaces() override { return 3; }

    QVariantMap additionalInfo() override;
    QJsonObject ccmInfo() override { return {}; }
    CrmResult setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer) override;
    CrmResult setCrmOptions() override { return {}; }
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
    QList<int> registeredTaxSystems() override { return {}; }
    QString fdfVersion() override { return QStringLiteral("1.05"); }
    QString lastDocNum() override { return QString(); }
    QString lastFpd() override { return QString(); }
    quint8 validateMarkingCode(MarkingCodeRequest request, bool accept, bool online) override;

private:
    enum class ItemLog { Full, Brief };
    void logItems(const ReceiptDocument& document, ItemLog detail) const;
    // Logs the payment method; false for a type other than cash or card.
    static bool logPaymentMethod(int type);
    static void logTotal(const ReceiptDocument& document);
    // Sale and purchase: items, payment method, total, the pause of a printing register.
    CrmResult printReceipt(const ReceiptDocument& document, ItemLog detail, const QString& successMessage);

    bool m_shiftClosed = true;
};
