#pragma once

#include "ArcusApi.h"

#include <QByteArray>
#include <QString>

// The fields of the Arcus2 transaction block. Text fields are NUL-terminated
// single-byte strings (the system locale's encoding) and a field ends where
// the next begins: text is cut to leave room for its NUL, and reading never
// runs past the field, whatever the library left in it.
namespace IngenicoBlock {

struct Field
{
    int offset;
    int width;
};

// Operation codes.
enum Operation { Payment = 1, Cancellation = 2, Refund = 3, Reconciliation = 12 };

constexpr int OperationOffset = 8;
constexpr Field Pan{72, 125};
constexpr Field Amount{197, 26};
constexpr Field Currency{223, 4};
constexpr Field Terminal{227, 9};
constexpr Field Rrn{236, 13};
constexpr Field AuthCode{249, 9};
constexpr Field ResponseCode{258, 328};
constexpr Field TextMessage{586, 390};

// A block of zero bytes.
QByteArray empty();
void setOperation(QByteArray& block, int operation);
int operation(const QByteArray& block);
void setText(QByteArray& block, Field field, const QString& text);
QString text(const QByteArray& block, Field field);

} // namespace IngenicoBlock
