/*
 * Receipt helpers that the hardware drivers call. They map tax systems to and from their tag bits,
 * build a marking-code request and its permissive-mode tag 1265, and turn a check status into a
 * verdict and a JSON reply. They also lay out a card slip and make the fixed results and refusals
 * that drivers return. Each function works from its arguments, and nothing is kept between calls
 * apart from the constant table in taxSystemTag.
 */
#include "RegisterCommon.h"

#include "Log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>

namespace RegisterCommon {

// Each known code maps to a single bit of the tag, the same bits that taxSystemsOfTag reads back.
// A code missing from the table gives none, so the driver leaves the register's own system in
// place.
std::optional<int> taxSystemTag(int taxSystem)
{
    // The table is built once, on the first call. Its text half is used only for the log line.
    static const QMap<int, QPair<int, QString>> taxSystems = {
        {TaxSystem::Osn, {1, QStringLiteral("СНО: ОСН")}},
        {TaxSystem::Usn, {2, QStringLiteral("СНО: УСН")}},
        {TaxSystem::UsnDr, {4, QStringLiteral("СНО: УСН доход-расход")}},
        {TaxSystem::Envd, {8, QStringLiteral("СНО: ЕНВД")}},
        {TaxSystem::Eshd, {16, QStringLiteral("СНО: ЕСХН")}},
        {TaxSystem::Psn, {32, QStringLiteral("СНО: патент")}},
    };
    if (!taxSystems.contains(taxSystem)) {
        tDebug() << "Применяется СНО по умолчанию.";
        return std::nullopt;
    }
    tDebug() << taxSystems.value(taxSystem).second;
    return taxSystems.value(taxSystem).first;
}

// Either part may be empty. With one part there is no separator, and with neither the result is an
// empty string.
QString clientContact(const ReceiptDocument& document)
{
    QStringList contacts;
    if (!document.clientEmail.isEmpty())
        contacts << document.clientEmail;
    if (!document.clientPhone.isEmpty())
        contacts << document.clientPhone;
    return contacts.join(QLatin1Char(' '));
}

QString permissiveValue(const ReceiptItem& item, bool refund)
{
    // Refunds never carry tag 1265, and sales carry it only for groups in permissiveModeGroups().
    // A missing check identifier also gives an empty value, so the caller can skip the tag.
    if (refund || !permissiveModeGroups().contains(item.markGroup))
        return QString();
    tDebug() << "ReqID: " << item.reqId << "; ReqTimespamp: " << item.reqTimestamp;
    if (item.reqId.isEmpty() || item.reqTimestamp.isEmpty()) {
        tDebug() << "Невозможно задать тэг 1265, нет данных в запросе!";
        return QString();
    }
    // The template's keywords are replaced in turn: reqId "A1" and timestamp "1700" give
    // "UUID=A1&Time=1700". Inst and Ver are appended only when both are present.
    QString value = QStringLiteral("UUID=reqId&Time=timestamp")
                        .replace(QLatin1String("reqId"), item.reqId)
                        .replace(QLatin1String("timestamp"), item.reqTimestamp);
    if (!item.inst.isEmpty() && !item.version.isEmpty())
        value += QStringLiteral("&Inst=instance&Ver=version")
                     .replace(QLatin1String("instance"), item.inst)
                     .replace(QLatin1String("version"), item.version);
    tDebug() << "Будет передан тэг 1265: " << value << " в составе тэга 1260.";
    return value;
}

MarkingCodeRequest markingRequest(const ReceiptItem& item, bool refund)
{
    MarkingCodeRequest request;
    request.refund = refund;
    request.group = item.markGroup;
    request.code = item.markingCode;
    request.measurementUnit = item.measurementUnit;
    // A non-empty fractional quantity makes the position fractional. In that case quantity keeps
    // the request's default and only the fractional text is sent.
    request.fractional = !item.fractionalQuantity.isEmpty();
    request.fractionalQuantity = item.fractionalQuantity;
    if (!request.fractional)
        request.quantity = item.quantity;
    return request;
}

int plannedStatus(const MarkingCodeRequest& request, bool fractional)
{
    using Status = Crm::MarkedGoodsStatus;
    // The fractional flag comes from the caller, not from request.fractional. Keg beer always
    // counts as measured: a non-fractional "keg_beer" sale gives MeasuredGoodsSold, and a refund
    // gives MeasuredGoodsReturned.
    const bool piece = !fractional && request.group != QLatin1String("keg_beer");
    Status status;
    if (piece)
        status = request.refund ? Status::PieceGoodsReturned : Status::PieceGoodsSold;
    else
        status = request.refund ? Status::MeasuredGoodsReturned : Status::MeasuredGoodsSold;
    return int(status);
}

QPair<bool, QString> checkStatusVerdict(quint8 status)
{
    // Statuses 0, 3, 15, 16 and 19 let the good be sold. Statuses 1, 5, 7 and 17 refuse it, and so
    // does any unlisted value, which gets a generic message.
    switch (status) {
    case 0:
        return {true, QObject::tr("Проверка КП КМ не выполнена, статус товара ОИСМ не проверен.")};
    case 1:
        return {
            false,
            QObject::tr("Проверка КП КМ выполнена в ФН с отрицательным результатом, статус товара ОИСМ не проверен.")};
    case 3:
        return {true,
                QObject::tr("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен.")};
    case 5:
        return {false,
                QObject::tr("Проверка КП КМ выполнена с отрицательным результатом, статус товара у ОИСМ некорректен.")};
    case 7:
        return {false,
                QObject::tr("Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ некорректен.")};
    case 15:
        return {true,
                QObject::tr("Проверка КП КМ выполнена с положительным результатом, статус товара у ОИСМ корректен.")};
    case 16:
        return {true, QObject::tr("Проверка КП КМ не выполнена, статус товара ОИСМ не проверен (ККТ функционирует в "
                                  "автономном режиме).")};
    case 17:
        return {false, QObject::tr("Проверка КП КМ выполнена в ФН с отрицательным результатом, статус товара ОИСМ не "
                                   "проверен (ККТ функционирует в автономном режиме).")};
    case 19:
        return {true, QObject::tr("Проверка КП КМ выполнена в ФН с положительным результатом, статус товара ОИСМ не "
                                  "проверен (ККТ функционирует в автономном режиме).")};
    default:
        return {false, QObject::tr("Не удалось выполнить проверку КП КМ!")};
    }
}

void logMarkingRequest(const MarkingCodeRequest& request)
{
    tDebug() << "Validating marking code...";
    tDebug() << "Refund: " << request.refund;
    // The code is logged both as Latin-1 text and as hex, so bytes that do not print still show
    // up.
    tDebug() << "Marking code: " << QString::fromLatin1(request.code);
    tDebug() << "Marking code bytes: " << request.code.toHex();
    tDebug() << "Measurement unit: " << int(request.measurementUnit);
    tDebug() << "Quantity: " << request.quantity;
    tDebug() << "Fractional: " << request.fractional;
    tDebug() << "Fractional quantity: " << request.fractionalQuantity;
}

QList<SlipLine> composedSlip(const PaycardSlip& slip)
{
    // The amount is in kopecks: 12345 prints as "123.45 RUB". The date and time are taken when the
    // slip is composed, not from the slip. Lines flagged true are centred.
    QList<SlipLine> lines = {
        {QStringLiteral("Оплата покупки"), true},
        {QString::number(slip.amount / 100.0) + QStringLiteral(" RUB"), true},
        {QStringLiteral("ОДОБРЕНО"), true},
        {QStringLiteral("Терминал: ") + slip.terminal, false},
        {QStringLiteral("Карта: ") + slip.pan, false},
        {QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy HH:mm")) + QStringLiteral(" Чек N: ") +
             slip.chequeNumber,
         false},
        {QStringLiteral("Комиссия эквайрера: 0 RUB"), false},
        {QStringLiteral(" "), false},
        {QStringLiteral(" "), false},
        {QStringLiteral("______________________"), true},
        {QStringLiteral("подпись клиента"), true},
        {QStringLiteral("Номер ссылки: ") + slip.rrn, false},
        {QStringLiteral("Код авторизации: ") + slip.authCode, false},
    };
    // The slip's extra lines come after the fixed ones, left-aligned and in the given order.
    for (const QString& line : slip.additional)
        lines.append({line, false});
    return lines;
}

CrmResult receiptInProgress(bool refund)
{
    // HardwareRegister's failure path starts from this result and overwrites its error and
    // description.
    return CrmResult(CrmResult::GeneralFailure,
                     QStringLiteral("Печать чека ") + (refund ? QStringLiteral("возврата") : QStringLiteral("продажи")),
                     QStringLiteral("Запрос не обработан корректно"));
}

CrmResult receiptPrinted()
{
    tInfo() << "Продажа проведена успешно";
    return CrmResult(CrmResult::Ok, QStringLiteral("Продажа проведена успешно"), QString());
}

QList<int> taxSystemsOfTag(uint tag1062)
{
    QList<int> codes;
    // Only bits 0 to 5 are read, so higher bits are ignored. For example, tag1062 = 5 (bits 0 and
    // 2) gives codes 1 and 3, and 0 gives an empty list.
    for (int bit = 0; bit <= 5; ++bit) {
        if (tag1062 & (1u << bit))
            codes << bit + 1;
    }
    return codes;
}

std::optional<CrmResult> clicheRefusal(const QString& message, const QList<ClicheLine>& header, int headerLines,
                                       const QList<ClicheLine>& trailer, int trailerLines)
{
    QStringList problems;
    const auto check = [&problems](const QList<ClicheLine>& lines, int count, const QString& pattern) {
        for (const ClicheLine& line : lines) {
            if (line.line < 0 || line.line >= count)
                problems << pattern.arg(line.line).arg(count - 1);
        }
    };
    check(header, headerLines, QStringLiteral("Нет строки заголовка %1 (строки 0..%2)"));
    check(trailer, trailerLines, QStringLiteral("Нет строки подвала %1 (строки 0..%2)"));
    if (problems.isEmpty())
        return std::nullopt;
    // The refusal is logged here, so callers only need to return it.
    const CrmResult refusal(CrmResult::BadRequest, message, problems.join(QLatin1Char('\n')));
    tWarning() << refusal.toLogString();
    return refusal;
}

QString unknownCorrectionText(int type)
{
    return QStringLiteral("Неизвестный тип чека коррекции: %1\n  Данным драйвером поддерживается только коррекция "
                          "прихода(0) и коррекция расхода(1)")
        .arg(type);
}

CrmResult unknownCorrection(int type)
{
    tWarning() << "Неизвестный тип чека коррекции";
    return CrmResult(CrmResult::GeneralFailure, QStringLiteral("Печать чека коррекции"), unknownCorrectionText(type));
}

QJsonDocument markingCheckReply(std::optional<quint8> status)
{
    // The reply starts from the status table's generic refusal, so a missing status always fails.
    // Status 0 would pass.
    QPair<bool, QString> verdict = {false, QObject::tr("Не удалось выполнить проверку КП КМ!")};
    if (status)
        verdict = checkStatusVerdict(*status);
    else
        tWarning() << "Проверка КМ в ККТ не выполнена";
    return QJsonDocument(
        QJsonObject{{QStringLiteral("success"), verdict.first}, {QStringLiteral("message"), verdict.second}});
}

} // namespace RegisterCommon
