// Compiled only with -DTALLYRA_SHTRIHM_SDK=<folder>: the vendor's header declares
// classic_interface. The member types are taken from that header by deduction, so
// this file makes no assumption about them beyond "number, bool or text".
#include "ClassicFrLibrary.h"

#include "Log.h"

#include <classic_interface.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

// The conversion is chosen at compile time from the setter's parameter type. `bool` is tested
// before the integral types because `bool` is integral itself. Texts go through `toStdString`
// (UTF-8), and any other type stops the build at the `static_assert`.
template <typename T> T fromVariant(const QVariant& value)
{
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, bool>)
        return value.toBool();
    else if constexpr (std::is_floating_point_v<Plain>)
        return Plain(value.toDouble());
    else if constexpr (std::is_integral_v<Plain>)
        return Plain(value.toLongLong());
    else if constexpr (std::is_constructible_v<Plain, std::string>)
        return Plain(value.toString().toStdString());
    else
        static_assert(std::is_integral_v<Plain>, "a property type this binding does not convert");
}

// Same order as `fromVariant`, but a type it cannot convert yields an invalid QVariant instead of
// a build error.
template <typename T> QVariant toVariant(const T& value)
{
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, bool>)
        return value;
    else if constexpr (std::is_floating_point_v<Plain>)
        return double(value);
    else if constexpr (std::is_integral_v<Plain>)
        return qlonglong(value);
    else if constexpr (std::is_convertible_v<Plain, std::string>)
        return QString::fromStdString(std::string(value));
    else
        return QVariant(); // dates and times of the vendor's own types are not read
}

// Deduces the argument type from the member pointer, so each `Set_` member gets its own
// conversion. Its return value is discarded.
template <typename Result, typename Argument>
std::function<void(classic_interface&, const QVariant&)> setter(Result (classic_interface::*member)(Argument))
{
    return
        [member](classic_interface& driver, const QVariant& value) { (driver.*member)(fromVariant<Argument>(value)); };
}

template <typename Result> std::function<QVariant(classic_interface&)> getter(Result (classic_interface::*member)())
{
    return [member](classic_interface& driver) { return toVariant((driver.*member)()); };
}

// The command's result is converted to `int`, and that is what `call` returns.
template <typename Result> std::function<int(classic_interface&)> command(Result (classic_interface::*member)())
{
    return [member](classic_interface& driver) { return int((driver.*member)()); };
}

} // namespace

// Each name is written once, as both the map key and the member name, so a name the vendor header
// lacks fails to compile.
#define SHTRIHM_SET(name) m_setters.insert(QStringLiteral(#name), setter(&classic_interface::Set_##name))
#define SHTRIHM_GET(name) m_getters.insert(QStringLiteral(#name), getter(&classic_interface::Get_##name))
#define SHTRIHM_CALL(name) m_commands.insert(QStringLiteral(#name), command(&classic_interface::name))

// One driver object serves this binding's whole life. `set`, `get` and `call` reach only the names
// registered here.
ClassicFrLibrary::ClassicFrLibrary() : m_driver(std::make_unique<classic_interface>())
{
    // Every property and command ShtrihmCRMClassic uses.
    SHTRIHM_SET(Password);
    SHTRIHM_SET(ConnectionType);
    SHTRIHM_SET(ConnectionURI);
    SHTRIHM_SET(TableNumber);
    SHTRIHM_SET(RowNumber);
    SHTRIHM_SET(FieldNumber);
    SHTRIHM_SET(ValueOfFieldString);
    SHTRIHM_SET(ValueOfFieldInteger);
    SHTRIHM_SET(ModelParamNumber);
    SHTRIHM_SET(StringForPrinting);
    SHTRIHM_SET(BarCode);
    SHTRIHM_SET(BarcodeType);
    SHTRIHM_SET(BarcodeParameter1);
    SHTRIHM_SET(BarcodeParameter3);
    SHTRIHM_SET(BarcodeParameter5);
    SHTRIHM_SET(CheckType);
    SHTRIHM_SET(Quantity);
    SHTRIHM_SET(Price);
    SHTRIHM_SET(MeasureUnit);
    SHTRIHM_SET(Tax1);
    SHTRIHM_SET(PaymentTypeSign);
    SHTRIHM_SET(PaymentItemSign);
    SHTRIHM_SET(TagNumber);
    SHTRIHM_SET(TagType);
    SHTRIHM_SET(TagValueStr);
    SHTRIHM_SET(TagValueBin);
    SHTRIHM_SET(BinaryConversion);
    SHTRIHM_SET(CustomerEmail);
    SHTRIHM_SET(Summ1);
    SHTRIHM_SET(Summ2);
    SHTRIHM_SET(Summ3);
    SHTRIHM_SET(Summ4);
    SHTRIHM_SET(Summ5);
    SHTRIHM_SET(Summ6);
    SHTRIHM_SET(Summ7);
    SHTRIHM_SET(Summ8);
    SHTRIHM_SET(Summ9);
    SHTRIHM_SET(Summ10);
    SHTRIHM_SET(Summ11);
    SHTRIHM_SET(Summ12);
    SHTRIHM_SET(Summ13);
    SHTRIHM_SET(Summ14);
    SHTRIHM_SET(Summ15);
    SHTRIHM_SET(Summ16);
    SHTRIHM_SET(RoundingSumm);
    SHTRIHM_SET(TaxType);
    SHTRIHM_SET(CorrectionType);
    SHTRIHM_SET(TaxValue1);
    SHTRIHM_SET(TaxValue2);
    SHTRIHM_SET(TaxValue3);
    SHTRIHM_SET(TaxValue4);
    SHTRIHM_SET(TaxValue5);
    SHTRIHM_SET(TaxValue6);
    SHTRIHM_SET(CheckItemMode);
    SHTRIHM_SET(Numerator);
    SHTRIHM_SET(Denominator);
    SHTRIHM_SET(DivisionalQuantity);
    SHTRIHM_SET(ItemStatus);
    SHTRIHM_SET(TypeOfSumOfEntriesFM);
    SHTRIHM_SET(RegisterNumber);

    // Getters of the answers the commands leave in the driver.
    SHTRIHM_GET(ResultCode);
    SHTRIHM_GET(ResultCodeDescription);
    SHTRIHM_GET(DriverVersion);
    SHTRIHM_GET(ConnectionURI);
    SHTRIHM_GET(ECRMode);
    SHTRIHM_GET(ECRAdvancedMode);
    SHTRIHM_GET(IsFM24HoursOver);
    SHTRIHM_GET(FNLifeState);
    SHTRIHM_GET(FNSessionState);
    SHTRIHM_GET(MessageCount);
    SHTRIHM_GET(Date);
    SHTRIHM_GET(Time);
    SHTRIHM_GET(ModelParamValue);
    SHTRIHM_GET(ValueOfFieldString);
    SHTRIHM_GET(ValueOfFieldInteger);
    SHTRIHM_GET(TaxType);
    SHTRIHM_GET(Summ1);
    SHTRIHM_GET(Summ2);
    SHTRIHM_GET(Summ3);
    SHTRIHM_GET(Summ4);
    SHTRIHM_GET(ContentsOfCashRegister);
    SHTRIHM_GET(CheckItemLocalResult);
    SHTRIHM_GET(CheckItemLocalError);
    SHTRIHM_GET(KMServerErrorCode);
    SHTRIHM_GET(KMServerCheckingStatus);

    // Commands run by `call` under these exact names.
    SHTRIHM_CALL(Connect);
    SHTRIHM_CALL(FindDevice);
    SHTRIHM_CALL(Disconnect);
    SHTRIHM_CALL(GetECRStatus);
    SHTRIHM_CALL(FNGetStatus);
    SHTRIHM_CALL(FNGetInfoExchangeStatus);
    SHTRIHM_CALL(FNOpenSession);
    SHTRIHM_CALL(OpenSession);
    SHTRIHM_CALL(WaitForPrinting);
    SHTRIHM_CALL(ReadModelParamValue);
    SHTRIHM_CALL(ReadTable);
    SHTRIHM_CALL(WriteTable);
    SHTRIHM_CALL(FNGetFiscalizationResult);
    SHTRIHM_CALL(ReadCashDrawerSum);
    SHTRIHM_CALL(GetCashReg);
    SHTRIHM_CALL(CancelCheck);
    SHTRIHM_CALL(FNCancelDocument);
    SHTRIHM_CALL(PrintReportWithCleaning);
    SHTRIHM_CALL(PrintReportWithoutCleaning);
    SHTRIHM_CALL(CashIncome);
    SHTRIHM_CALL(CashOutcome);
    SHTRIHM_CALL(PrintString);
    SHTRIHM_CALL(LoadAndPrint2DBarcode);
    SHTRIHM_CALL(FNOperation);
    SHTRIHM_CALL(FNSendItemBarcode);
    SHTRIHM_CALL(FNSendTagOperation);
    SHTRIHM_CALL(FNSendCustomerEmail);
    SHTRIHM_CALL(FNSendTag);
    SHTRIHM_CALL(FNCloseCheckEx);
    SHTRIHM_CALL(PrintCliche);
    SHTRIHM_CALL(FNBuildCorrectionReceipt2);
    SHTRIHM_CALL(FNCheckItemBarcode2);
    SHTRIHM_CALL(FNAcceptMakringCode);
    SHTRIHM_CALL(FNDeclineMarkingCode);
}

#undef SHTRIHM_SET
#undef SHTRIHM_GET
#undef SHTRIHM_CALL

ClassicFrLibrary::~ClassicFrLibrary() = default;

void ClassicFrLibrary::set(const QString& property, const QVariant& value)
{
    const auto found = m_setters.constFind(property);
    // An unknown property is logged and ignored. No result code is recorded, so the next
    // "ResultCode" reads the driver's own value.
    if (found == m_setters.constEnd()) {
        tCritical() << "Привязка Штрих-М не знает свойства " << property;
        return;
    }
    (*found)(*m_driver, value);
}

QVariant ClassicFrLibrary::get(const QString& property)
{
    // After an unknown command, the first "ResultCode" read returns `UnknownName` and resets it to
    // 0. The first "ResultCodeDescription" read returns the text and clears it. Each is kept until
    // it is read; later reads go to the driver.
    if (m_unknownCode != 0 && property == QLatin1String("ResultCode"))
        return std::exchange(m_unknownCode, 0);
    if (!m_unknownText.isEmpty() && property == QLatin1String("ResultCodeDescription"))
        return std::exchange(m_unknownText, QString());
    const auto found = m_getters.constFind(property);
    if (found == m_getters.constEnd()) {
        tCritical() << "Привязка Штрих-М не знает свойства " << property;
        return QVariant();
    }
    return (*found)(*m_driver);
}

int ClassicFrLibrary::call(const QString& command)
{
    const auto found = m_commands.constFind(command);
    // An unknown command is recorded so that "ResultCode" and "ResultCodeDescription" report it
    // the way they report a driver failure.
    if (found == m_commands.constEnd()) {
        m_unknownCode = UnknownName;
        m_unknownText = QStringLiteral("Привязка Штрих-М не знает команды %1").arg(command);
        tCritical() << m_unknownText;
        return UnknownName;
    }
    return (*found)(*m_driver);
}
