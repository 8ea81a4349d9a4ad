#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// The one interface to the card payment terminal (acquiring). Operations
// init() to additionalInfo() answer at once; pay() to reconciliationReport()
// run a dialogue with the cardholder and block the caller until the terminal
// finishes, so they are called from a thread of their own (PaycardRunner),
// never from the thread that serves HTTP. Nothing is thrown: failures come
// back as a PayResult with a non-zero status.
class AbstractPaycard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbstractPaycard)

public:
    enum Status { Success = 0, Failed = 101, LibraryNotLoaded = 102 };

    struct PayResult
    {
        int status = Failed;
        // Kopecks.
        int amount = 0;
        QString terminal;
        QString transactionId;
        QString pan;
        QString rrn;
        QString authCode;
        QString cvm;
        QString cardHolder;
        QString chequeNumber;
        QMap<QString, QString> additional;
        // The slip text exactly as the terminal produced it.
        QStringList lines;
    };

    explicit AbstractPaycard(QObject* parent = nullptr);
    ~AbstractPaycard() override = default;

    bool testEnviroment() const { return m_testEnviroment; }
    void setTestEnviroment(bool testEnviroment) { m_testEnviroment = testEnviroment; }

    // Rubles to kopecks, rounded to the nearest kopeck: 19.99 is 1999, where
    // truncating the product (1998.9999...) would charge a kopeck less.
    static qint64 kopecks(double rubles);

public slots:
    virtual bool init() = 0;
    virtual QString driverName() = 0;
    virtual double minPaymentAmount() = 0;
    virtual double maxPaymentAmount() = 0;
    // "client_name", "user_name", "device_id".
    virtual QJsonObject additionalInfo() = 0;
    virtual PayResult pay(double amount, QString description, QString email, QString phone) = 0;
    virtual PayResult refund(double amount, QString rrn) = 0;
    virtual PayResult cancel(int transactionId) = 0;
    virtual PayResult reconciliationReport() = 0;

signals:
    // A payment this terminal had already answered as failed, because its own wait for the
    // terminal software ran out, was approved after all: the customer has been charged for a
    // payment the front-end was told had failed. Only a driver that ends its own wait emits it.
    void approvedAfterFailure(const AbstractPaycard::PayResult& result);

private:
    bool m_testEnviroment = false;
};

Q_DECLARE_METATYPE(AbstractPaycard::PayResult)
