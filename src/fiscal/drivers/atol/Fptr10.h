#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

class Fptr10Api;

// Our interface to the ATOL driver library 10: one handle, numbered parameters
// set before a call and read after it, calls that return 0 on success. It offers
// exactly the calls the ATOL driver makes; a simulator and the binding to the
// real library implement it (Fptr10Simulator, Fptr10Library).
namespace Fptr10 {

// The calls that take nothing but the handle, by their library names.
enum class Call {
    Open,
    QueryData,
    FnQueryData,
    OperatorLogin,
    OpenShift,
    CheckDocumentClosed,
    PrintText,
    PrintBarcode,
    CashIncome,
    CashOutcome,
    Report,
    OpenReceipt,
    Registration,
    Payment,
    ReceiptTax,
    ReceiptTotal,
    CloseReceipt,
    CancelReceipt,
    BeginNonfiscalDocument,
    EndNonfiscalDocument,
    WriteDeviceSetting,
    ReadDeviceSetting,
    UtilFormTlv,
    ClearMarkingCodeValidationResult,
    CancelMarkingCodeValidation,
    BeginMarkingCodeValidation,
    GetMarkingCodeValidationStatus,
    AcceptMarkingCode,
    DeclineMarkingCode,
    CheckMarkingCodeValidationsReady,
    PingMarkingServer,
    GetMarkingServerStatus,
};

// The implementation "platform/fptr10" chooses: the simulator, or the real library
// at the path given (the vendor's default name when empty). Null when the real
// library or one of its functions is missing; `problem` then says which.
std::unique_ptr<Fptr10Api> createLibrary(QString* problem);

// "libfptr_open", "libfptr_query_data", ...
const char* callName(Call call);
QList<Call> allCalls();

// Parameter numbers. Numbers below 65536 are tags of the fiscal data format.
enum Param : int {
    ParamText = 65536,
    ParamAlignment = 65538,
    ParamReceiptType = 65545,
    ParamReportType = 65546,
    ParamPaymentType = 65564,
    ParamPaymentSum = 65565,
    ParamTaxType = 65569,
    ParamTaxSum = 65570,
    ParamReceiptElectronically = 65572,
    ParamBarcodeScale = 65574,
    ParamBarcode = 65576,
    ParamBarcodeType = 65577,
    ParamDataType = 65587,
    ParamDateTime = 65590,
    ParamShiftState = 65592,
    ParamDocumentNumber = 65598,
    ParamUnitType = 65609,
    ParamSum = 65613,
    ParamFnDataType = 65622,
    ParamTagNumber = 65623,
    ParamTagValue = 65624,
    ParamDocumentsCount = 65625,
    ParamFiscalSign = 65626,
    ParamFfdVersion = 65629,
    ParamCommodityName = 65631,
    ParamPrice = 65632,
    ParamQuantity = 65633,
    ParamSettingId = 65650,
    ParamSettingValue = 65651,
    ParamMarkingCode = 65760,
    ParamMarkingCodeType = 65826,
    ParamMarkingCodeStatus = 65846,
    ParamMarkingCodeValidationReady = 65850,
    ParamMeasurementUnit = 65851,
    ParamMarkingProcessingMode = 65852,
    ParamMarkingFractionalQuantity = 65853,
    ParamMarkingServerReady = 65859,
    ParamMarkingNotSendToServer = 65871,
    ParamMarkingCodeOnlineValidationResult = 65886,
    // Numbers the driver needs whose meaning is the library's own.
    ParamUnitVersion = 65630,
    ParamDocumentClosed = 65644,
    ParamMarkingServerResponseTime = 65860,
};

// Values of ParamDataType for QueryData.
enum DataType {
    ShiftStateData = 0,
    CashSumData = 1,
    UnitVersionData = 2,
    LastDocumentData = 15,
    ShortStatusData = 17,
    ReceiptSumData = 22
};
// Values of ParamFnDataType for FnQueryData.
enum FnDataType {
    TagValueFnData = 0,
    OfdExchangeFnData = 1,
    LastDocumentFnData = 5,
    FfdVersionsFnData = 7,
    RegistrationFnData = 9
};
// Values of ParamUnitType for UnitVersionData.
enum UnitType { FirmwareUnit = 0, BootUnit = 4 };
// Fiscal data format versions as the library counts them.
enum FfdVersion { Ffd105 = 105, Ffd110 = 110, Ffd120 = 120 };
// Receipt types (ParamReceiptType).
enum ReceiptType { SellReceipt = 1, SellReturnReceipt = 2, SellCorrectionReceipt = 7, BuyCorrectionReceipt = 9 };
// Report types (ParamReportType).
enum ReportType { ZReport = 0, XReport = 1 };
// Payment types (ParamPaymentType).
enum PaymentType { CashPayment = 0, ElectronicPayment = 1, PrepaidPayment = 2, CreditPayment = 3 };
// Every device setting this driver writes, and where its number comes from. A wrong
// number silently changes a real register's configuration, so none is written
// anywhere else, and each write is logged ("Запись настройки ККТ ...").
//   184..186  trailer lines 0..2 (base + line)   the register's receipt trailer settings, as the
//                                                 driver's own reading back of them (additionalInfo)
//   187..189  header lines 0..2 (base + line)    the same for the receipt header
//   1021      cashier name                        no documented source: the project's choice,
//                                                 TO BE CHECKED against the register's settings table
//   1090      automatic encashment                no documented source: the project's choice,
//                                                 TO BE CHECKED against the register's settings table
constexpr int HeaderSettingBase = 187;
constexpr int TrailerSettingBase = 184;
constexpr int CashierNameSetting = 1021;
constexpr int AutoEncashmentSetting = 1090;

} // namespace Fptr10

// One handle of the library. Parameters set with setParam() are the input of
// the next call(); what a call answers is read with the param*() getters.
class Fptr10Api
{
public:
    virtual ~Fptr10Api() = default;

    // libfptr_create, libfptr_destroy
    virtual int create() = 0;
    virtual void destroy() = 0;
    // libfptr_set_settings: the library's connection settings text (JSON)
    virtual int setSettings(const QString& settings) = 0;
    // libfptr_is_opened
    virtual bool isOpened() = 0;
    // libfptr_error_code, libfptr_error_description: of the last call
    virtual int errorCode() = 0;
    virtual QString errorDescription() = 0;
    // libfptr_get_version_string
    virtual QString versionString() = 0;
    // libfptr_show_properties: the library's own settings dialog over `parent`
    // (a native window id; 0 for none); 0 when the user confirmed it.
    virtual int showProperties(quintptr parent) = 0;
    // libfptr_get_settings: the connection settings text the library holds now.
    virtual QString settings() = 0;

    // libfptr_set_param_int / _str / _double / _bool / _bytearray / _datetime,
    // chosen by the value's type (int or uint, QString, double, bool, QByteArray, QDateTime).
    virtual void setParam(int param, const QVariant& value) = 0;
    // libfptr_get_param_int / _str / _double / _bool / _bytearray / _datetime
    virtual uint paramInt(int param) = 0;
    virtual QString paramString(int param) = 0;
    virtual double paramDouble(int param) = 0;
    virtual bool paramBool(int param) = 0;
    virtual QByteArray paramByteArray(int param) = 0;
    virtual QDateTime paramDateTime(int param) = 0;

    // Every other library function; 0 on success.
    virtual int call(Fptr10::Call call) = 0;
};
