#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// Our interface to the Shtrih-M driver library (its class of properties and
// commands). The library keeps the parameters of the next command as
// properties: a command is prepared with setters (Set_Password, Set_Summ1 ...)
// and run by name (CashIncome, ReadTable ...); its answers are read back with
// getters (Get_ResultCode, Get_ECRMode ...). Amounts are kopecks (64-bit).
//
// Usage:
//     library->set("Password", 30);
//     library->set("Summ1", qint64(12345));
//     if (library->call("CashIncome") != 0)
//         ... library->get("ResultCode"), library->get("ResultCodeDescription") ...
class ClassicFrApi
{
public:
    virtual ~ClassicFrApi() = default;

    // Set_<property>
    virtual void set(const QString& property, const QVariant& value) = 0;
    // Get_<property>
    virtual QVariant get(const QString& property) = 0;
    // A command by its name; 0 on success, otherwise the register's result code.
    virtual int call(const QString& command) = 0;
};

namespace ClassicFr {

// The implementation "platform/classic_fr_drv" chooses: the simulator, or the
// vendor's component. Null when the component is not available here; `problem`
// then says why.
std::unique_ptr<ClassicFrApi> createLibrary(QString* problem);

// Whether this build carries the binding to the vendor's library (a build with
// -DTALLYRA_SHTRIHM_SDK); without it a real library is a start error.
bool hasBinding();
// The start error of a build without the binding, naming the choice and how to build one.
QString noBindingText(const QString& choice);

} // namespace ClassicFr
