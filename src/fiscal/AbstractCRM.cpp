/*
 * Builds the table of unit display names that unitName() and hasUnitName() read. The map is
 * private and written only in this constructor, so every driver sees the same fixed table for the
 * object's whole life.
 */
#include "AbstractCRM.h"

AbstractCRM::AbstractCRM(QObject* parent) : QObject(parent)
{
    // Unknown has an entry of its own, so hasUnitName(Unknown) is true and only enum values
    // missing from this list report false.
    m_unitNames = {
        {MeasurementUnit::Unit, QStringLiteral("шт.")},
        {MeasurementUnit::Gram, QStringLiteral("г")},
        {MeasurementUnit::Kilogram, QStringLiteral("кг")},
        {MeasurementUnit::Ton, QStringLiteral("т")},
        {MeasurementUnit::Centimeter, QStringLiteral("см")},
        {MeasurementUnit::Decimeter, QStringLiteral("дм")},
        {MeasurementUnit::Meter, QStringLiteral("м")},
        {MeasurementUnit::SquareCentimeter, QStringLiteral("кв. см")},
        {MeasurementUnit::SquareDecimeter, QStringLiteral("кв. дм")},
        {MeasurementUnit::SquareMeter, QStringLiteral("кв. м")},
        {MeasurementUnit::Milliliter, QStringLiteral("мл")},
        {MeasurementUnit::Liter, QStringLiteral("л")},
        {MeasurementUnit::CubicMeter, QStringLiteral("куб. м")},
        {MeasurementUnit::KilowattHour, QStringLiteral("кВт-ч")},
        {MeasurementUnit::Gigacalorie, QStringLiteral("Гкал")},
        {MeasurementUnit::Day, QStringLiteral("сутки")},
        {MeasurementUnit::Hour, QStringLiteral("час")},
        {MeasurementUnit::Minute, QStringLiteral("мин")},
        {MeasurementUnit::Second, QStringLiteral("с")},
        {MeasurementUnit::Kilobyte, QStringLiteral("Кбайт")},
        {MeasurementUnit::Megabyte, QStringLiteral("Мбайт")},
        {MeasurementUnit::Gigabyte, QStringLiteral("Гбайт")},
        {MeasurementUnit::Terabyte, QStringLiteral("Тбайт")},
        {MeasurementUnit::Unknown, QStringLiteral("")},
    };
}
