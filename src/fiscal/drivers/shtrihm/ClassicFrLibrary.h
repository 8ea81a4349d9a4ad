#pragma once

#include "ClassicFr.h"

#include <QHash>

#include <functional>
#include <memory>

class classic_interface;

// The vendor's Shtrih-M driver library (classic_fr_drv_ng, its C++ class
// classic_interface), bound at build time: it exists only in a build configured
// with -DTALLYRA_SHTRIHM_SDK=<the vendor's SDK folder> (header and import library),
// because a C++ class cannot be bound by function names at run time. Properties
// and commands are dispatched by name to the class's Set_<name>, Get_<name> and
// <command> members; a name this binding does not know fails like a register
// refusal (ResultCode -1).
class ClassicFrLibrary final : public ClassicFrApi
{
    Q_DISABLE_COPY_MOVE(ClassicFrLibrary)

public:
    ClassicFrLibrary();
    ~ClassicFrLibrary() override;

    void set(const QString& property, const QVariant& value) override;
    QVariant get(const QString& property) override;
    int call(const QString& command) override;

    // Result code of a property or command the binding does not know.
    static constexpr int UnknownName = -1;

private:
    std::unique_ptr<classic_interface> m_driver;
    QHash<QString, std::function<void(classic_interface&, const QVariant&)>> m_setters;
    QHash<QString, std::function<QVariant(classic_interface&)>> m_getters;
    QHash<QString, std::function<int(classic_interface&)>> m_commands;
    int m_unknownCode = 0;
    QString m_unknownText;
};
