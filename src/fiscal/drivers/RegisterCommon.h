#pragma once

#include "CrmRecords.h"
#include "CrmResult.h"
#include "CrmTypes.h"

#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What the hardware register drivers share: the receipt rules that do not depend
// on the vendor's library.
namespace RegisterCommon {

// The permissive-mode requisite (tags 1262 to 1264): the fixed parts of the order
// that introduced it. The date is written the way the library takes it.
const QString PermissiveFoiv = QStringLiteral("030");
const QString PermissiveDocDate = QStringLiteral("21.11.2023");
const QString PermissiveDocNumber = QStringLiteral("1944");

// Tax system code → tag 1055 value, logging the choice ("СНО: ОСН" ...); none for
// the register's default ("Применяется СНО по умолчанию.").
std::optional<int> taxSystemTag(int taxSystem);

// The buyer's e-mail and phone, joined by a blank when both are given.
QString clientContact(const ReceiptDocument& document);

// Tag 1265 of a sale of a permissive-mode group, logged as it is built; empty
// when the item carries no check identifiers or does not need the requisite.
QString permissiveValue(const ReceiptItem& item, bool refund);

// The marking code check request of a receipt position.
MarkingCodeRequest markingRequest(const ReceiptItem& item, bool refund);

// The status the sale plans for a marked good.
int plannedStatus(const MarkingCodeRequest& request, bool fractional);

// Whether a marking check status lets the good be sold, and the message saying so.
QPair<bool, QString> checkStatusVerdict(quint8 status);

// Logs what a marking code check is asked ("Validating marking code..." and its fields).
void logMarkingRequest(const MarkingCodeRequest& request);

// One line of a composed payment card slip and whether it is centred.
struct SlipLine
{
    QString text;
    bool centred = false;
};
// The slip of a card payment composed from its fields, in printing order.
QList<SlipLine> composedSlip(const PaycardSlip& slip);

// The result of a receipt until it is printed: "Печать чека продажи" / "возврата", error 500.
CrmResult receiptInProgress(bool refund);
// The result of a printed receipt; the register's number and sign are filled by the caller.
CrmResult receiptPrinted();

// The tax system codes of the bits of tag 1062 (bit n → code n + 1).
QList<int> taxSystemsOfTag(uint tag1062);

// Receipt header and trailer lines are numbered from 0 within the header or the
// trailer on every register: line n is the one additionalInfo reads back as
// "line_<n + 1>". A request naming a line the register does not have is refused
// (error 400) before anything is written; none when every line exists.
std::optional<CrmResult> clicheRefusal(const QString& message, const QList<ClicheLine>& header, int headerLines,
                                       const QList<ClicheLine>& trailer, int trailerLines);

// The description of a refused correction of a type other than income (0) and expense (1).
QString unknownCorrectionText(int type);
// The refusal of such a correction ("Печать чека коррекции", error 500): it never reaches a register.
CrmResult unknownCorrection(int type);

// The raw reply of a marking check made by the register ({"success", "message"} of the
// status table); no status means the check did not happen (the register's call failed or
// its wait ran out): the table's "any other" row, never the answer of status 0.
QJsonDocument markingCheckReply(std::optional<quint8> status);

} // namespace RegisterCommon
