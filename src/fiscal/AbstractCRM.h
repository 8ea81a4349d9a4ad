#pragma once

#include "CrmRecords.h"
#include "CrmResult.h"
#include "CrmTypes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The one interface to the fiscal cash register ("ККТ"). Exactly one object
// exists while the system runs; the fiscal HTTP handler is its main caller.
// Operations are called one at a time from the thread that owns the object;
// a driver that waits for its device keeps that thread's event loop running.
// Nothing is thrown: failures come back in the CrmResult, as false or as a
// negative count.
class AbstractCRM : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbstractCRM)

public:
    using MeasurementUnit = Crm::MeasurementUnit;
    using MarkedGoodsStatus = Crm::MarkedGoodsStatus;
    using NonFiscalItemType = Crm::NonFiscalItemType;

    // Elements of a non-fiscal document.
    class NonFiscalItem
    {
    public:
        explicit NonFiscalItem(NonFiscalItemType itemType) : type(itemType) {}
        virtual ~NonFiscalItem() = default;
        const NonFiscalItemType type;
    };

    class Text final : public NonFiscalItem
    {
    public:
        explicit Text(const QStringList& textLines = {}) : NonFiscalItem(Crm::Text), lines(textLines) {}
        QStringList lines;
    };

    class Barcode final : public NonFiscalItem
    {
    public:
        static constexpr int QrCode = 0;
        explicit Barcode(const QByteArray& content = {}, int kind = QrCode)
            : NonFiscalItem(Crm::Barcode), barcodeType(kind), data(content)
        {
        }
        int barcodeType = QrCode;
        QByteArray data;
    };

    using NonFiscalItems = QList<QSharedPointer<NonFiscalItem>>;

    explicit AbstractCRM(QObject* parent = nullptr);
    ~AbstractCRM() override = default;

    // The display name of a unit; empty for Unknown, null for a value outside the table.
    QString unitName(MeasurementUnit unit) const { return m_unitNames.value(unit); }
    bool hasUnitName(MeasurementUnit unit) const { return m_unitNames.contains(unit); }

public slots:
    virtual bool init() = 0;
    virtual void close() = 0;
    // Reconnects when needed.
    virtual bool isConnected() = 0;
    // "TestCRM", "Atol10", "ShtrihMClassic" or "Pirit-lib".
    virtual QString driverName() = 0;
    virtual bool is54Fz() = 0;
    virtual UnsentDocuments unsentDocuments() = 0;

    // Printing capabilities, constants of each driver.
    virtual bool itemPostPreLine() = 0;
    virtual int headerLineCount() = 0;
    virtual int trailerLineCount() = 0;
    virtual int lineLength() = 0;
    virtual int messageMaxLength() = 0;
    virtual int itemMaxLength() = 0;
    virtual int quantityDecimalPlaces() = 0;

    virtual QVariantMap additionalInfo() = 0;
    virtual QJsonObject ccmInfo() = 0;
    virtual CrmResult setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer) = 0;
    // Applies "operator_name" and "auto_encashment" of the register settings.
    virtual CrmResult setCrmOptions() = 0;
    virtual bool isDayOpened() = 0;
    virtual bool shiftExceed24h() = 0;
    // 0 on success, otherwise the register's error code.
    virtual int openShift(QString cashier) = 0;
    // A completed print answers error 200.
    virtual CrmResult nonFiscal(NonFiscalItems items) = 0;
    virtual CrmResult zReport(QString cashier) = 0;
    virtual CrmResult xReport(QString cashier) = 0;
    virtual CrmResult sale(ReceiptDocument document) = 0;
    virtual CrmResult purchase(ReceiptDocument document) = 0;
    virtual CrmResult refund(ReceiptDocument document) = 0;
    virtual CrmResult cashIn(int amount, QString cashier) = 0;
    virtual CrmResult cashOut(int amount, QString cashier) = 0;
    // `errorCode` is set by drivers that fail to print the QR code.
    virtual CrmResult egaisSlip(QStringList lines, QString url, QString sign, int& errorCode) = 0;
    virtual CrmResult paycardSlip(PaycardSlip slip) = 0;
    virtual CrmResult correction(CorrectionData data) = 0;
    // The raw reply carries the check's JSON.
    virtual CrmResult checkMarkingCode(MarkingCodeRequest request) = 0;
    // Tax system codes registered in the fiscal storage (cached by the drivers).
    virtual QList<int> registeredTaxSystems() = 0;
    virtual QString fdfVersion() = 0;
    virtual QString lastDocNum() = 0;
    virtual QString lastFpd() = 0;
    // The fiscal storage's check status bits; `accept` keeps the code in the open receipt.
    virtual quint8 validateMarkingCode(MarkingCodeRequest request, bool accept, bool online) = 0;

protected:
    // Filled by a driver the first time registeredTaxSystems() is asked.
    QList<int> m_registeredTaxSystems;

private:
    QMap<MeasurementUnit, QString> m_unitNames;
};
