#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Enumerations shared by the register interface, the receipts and the drivers.
// They are known to the meta-object system, so logs print them by name.
namespace Crm {
Q_NAMESPACE

// Measure codes of the fiscal data format (tag 2108).
enum class MeasurementUnit : quint8 {
    Unit = 0,
    Gram = 10,
    Kilogram = 11,
    Ton = 12,
    Centimeter = 20,
    Decimeter = 21,
    Meter = 22,
    SquareCentimeter = 30,
    SquareDecimeter = 31,
    SquareMeter = 32,
    Milliliter = 40,
    Liter = 41,
    CubicMeter = 42,
    KilowattHour = 50,
    Gigacalorie = 51,
    Day = 70,
    Hour = 71,
    Minute = 72,
    Second = 73,
    Kilobyte = 80,
    Megabyte = 81,
    Gigabyte = 82,
    Terabyte = 83,
    Unknown = 255
};
Q_ENUM_NS(MeasurementUnit)

// Planned status of a marked good.
enum class MarkedGoodsStatus : quint8 {
    PieceGoodsSold = 1,
    MeasuredGoodsForSale = 2,
    PieceGoodsReturned = 3,
    MeasuredGoodsReturned = 4,
    PieceGoodsForSale = 5,
    MeasuredGoodsSold = 6,
    DoNotChange = 255
};
Q_ENUM_NS(MarkedGoodsStatus)

enum NonFiscalItemType { Text = 0, Barcode = 1 };
Q_ENUM_NS(NonFiscalItemType)

} // namespace Crm

using MeasurementUnit = Crm::MeasurementUnit;
using MarkedGoodsStatus = Crm::MarkedGoodsStatus;
using NonFiscalItemType = Crm::NonFiscalItemType;

// Tax system codes; 0 is the register's default. Bit n of tag 1062 is code n + 1.
namespace TaxSystem {
constexpr int Default = 0;
constexpr int Osn = 1;
constexpr int Usn = 2;
constexpr int UsnDr = 3;
constexpr int Envd = 4;
constexpr int Eshd = 5;
constexpr int Psn = 6;
} // namespace TaxSystem

// Mark types kept in a receipt item.
namespace MarkType {
inline QString gs1()
{
    return QStringLiteral("gs1");
}
inline QString tobacco()
{
    return QStringLiteral("tobacco");
}
inline QString shoes()
{
    return QStringLiteral("shoes");
}
inline QString furs()
{
    return QStringLiteral("furs");
}
inline QString pharmaceuticals()
{
    return QStringLiteral("pharmaceuticals");
}
inline QString unknown()
{
    return QStringLiteral("Unknown");
}
} // namespace MarkType

// Product groups checked in permissive mode (through TS PIoT or the local marking
// module rather than the register); their sales carry tag 1265.
inline const QStringList& permissiveModeGroups()
{
    static const QStringList groups = {
        QStringLiteral("tobacco"),
        QStringLiteral("alter_tobacco"),
        QStringLiteral("keg_beer"),
        QStringLiteral("water_packed"),
        QStringLiteral("milk"),
        QStringLiteral("bottle_beer"),
        QStringLiteral("antibacterial_agents"),
        QStringLiteral("dietary_supplements"),
        QStringLiteral("shoes"),
        QStringLiteral("photo"),
        QStringLiteral("tires"),
        QStringLiteral("clothing"),
        QStringLiteral("cosmetics"),
        QStringLiteral("nonalcohol_and_juice"),
        QStringLiteral("wheelchairs"),
        QStringLiteral("medical_devices"),
        QStringLiteral("bicycles"),
        QStringLiteral("veterinary"),
        QStringLiteral("nonalcoholic_beer"),
        QStringLiteral("caviar"),
        QStringLiteral("technical_means"),
        QStringLiteral("animal_feed"),
        QStringLiteral("automotive_fluids"),
    };
    return groups;
}
