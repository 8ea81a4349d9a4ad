/*
 * Wraps a PiritLibApi for the driver. call() encodes QString arguments to CP866 and runs a
 * command, request() runs an information request and parses its MData answer, and readStatus()
 * fetches the three status words. Each of these leaves a library code in m_lastError, which
 * errorText(bool) turns into text afterwards, so that text describes only the most recent call.
 * Static helpers turn codes and status bit words into the register's messages, rewrite control
 * bytes in marking codes and split long byte strings into pieces.
 */
#include "PiritPrinter.h"

#include "Log.h"

#include <QMap>
#include <QTextCodec>

namespace {

const QMap<int, QString>& errorTable()
{
    // Register and library result codes mapped to their messages. 1001, 1005 and 1008 are the
    // codes PiritMData::parse reports for a malformed answer.
    static const QMap<int, QString> table = {
        {0, QStringLiteral("Команда выполнена без ошибок")},
        {1, QStringLiteral("Функция невыполнима при данном статусе ККТ")},
        {2, QStringLiteral("В команде указан неверный номер функции")},
        {3, QStringLiteral("Некорректный формат или параметр команды")},
        {4, QStringLiteral("Переполнение буфера коммуникационного порта")},
        {5, QStringLiteral("Таймаут при передаче байта информации")},
        {6, QStringLiteral("В протоколе указан неверный пароль")},
        {7, QStringLiteral("Ошибка контрольной суммы в команде")},
        {8, QStringLiteral("Конец бумаги")},
        {9, QStringLiteral("Принтер не готов")},
        {10, QStringLiteral("Текущая смена больше 24 часов. Установка даты времени больше чем на 24 часа.")},
        {11, QStringLiteral("Разница во времени, ККТ и указанной в команде начала работы, больше 8 минут")},
        {12, QStringLiteral("Вводимая дата более ранняя, чем дата последней фискальной операции")},
        {13, QStringLiteral("Неверный пароль доступа к ФП")},
        {14, QStringLiteral("Отрицательный результат")},
        {15, QStringLiteral("Для выполнения команды необходимо закрыть смену")},
        {16, QStringLiteral("Нет данных в журнале")},
        {17, QStringLiteral("Ошибка при работе с SD-картой")},
        {18, QStringLiteral("Ошибка посылки данных в ОФД")},
        {32, QStringLiteral("Фатальная ошибка ККТ. Причины возникновения данной ошибки можно уточнить в ”Статусе "
                            "фатальных ошибок ККТ”")},
        {33, QStringLiteral("Нет свободного места в фискальной памяти ККТ")},
        {65, QStringLiteral("Некорректный  формат или параметр команды ФН")},
        {66, QStringLiteral("Некорректное состояние ФН")},
        {67, QStringLiteral("Ошибка ФН")},
        {68, QStringLiteral("Ошибка КС (Криптографического сопроцессора) в составе ФН")},
        {69, QStringLiteral("Исчерпан временной ресурс использования ФН")},
        {70, QStringLiteral("ФН переполнен")},
        {71, QStringLiteral("Неверные дата или время")},
        {72, QStringLiteral("Нет запрошенных данных")},
        {73, QStringLiteral("Некорректные параметры команды")},
        {74, QStringLiteral("Нет ответа от ЭКЛЗ")},
        {75, QStringLiteral("Ошибка при обмене данными с ЭКЛЗ")},
        {80, QStringLiteral("Превышен размер данных TLV")},
        {81, QStringLiteral("Нет транспортного соединения")},
        {82, QStringLiteral("Исчерпан ресурс КС")},
        {84, QStringLiteral("Исчерпана память хранения документов для ОФД")},
        {96, QStringLiteral("Неверное сообщение от ОФД")},
        {97, QStringLiteral("Нет связи с ФН")},
        {98, QStringLiteral("Ошибка обмена с ФН")},
        {99, QStringLiteral("Слишком длинная команда для посылки в ФН")},
        {1001, QStringLiteral("При приёме: первый байт не STX")},
        {1002, QStringLiteral("При приёме: не совпадает ID пакета")},
        {1003, QStringLiteral("При приёме: не совпадает номер команды 1-ый байт")},
        {1004, QStringLiteral("При приёме: не совпадает номер команды 2-ой байт")},
        {1005, QStringLiteral("При приёме: последний байт не ETX")},
        {1006, QStringLiteral("При приёме: ошибка контрольной суммы CRC")},
        {1007, QStringLiteral("При отправке данных данные отправились не полностью")},
        {1008, QStringLiteral("При приёме: слишком короткий пакет")},
        {1100, QStringLiteral("Ошибка открытия/создания файла")},
        {1101, QStringLiteral("Ошибка чтения из файла")},
        {1102, QStringLiteral("Ошибка записи в файл")},
        {2000, QStringLiteral("Порт не открыт")},
    };
    return table;
}

const QMap<int, QString>& extendedErrorTable()
{
    // Texts for the extended code that libGetExErrorInfo answers. Code 6 has no entry and so
    // yields an empty text.
    static const QMap<int, QString> table = {
        {0, QStringLiteral("Ошибок не было.")},
        {1, QStringLiteral("Не была вызвана функция “Начало работы”")},
        {2, QStringLiteral("Нефискальный режим")},
        {3, QStringLiteral("Архив ФН закрыт")},
        {4, QStringLiteral("ФН не зарегистрирован")},
        {5, QStringLiteral("ФН уже зарегистрирован")},
        {7, QStringLiteral("Нет изменений для перерегистрации ФН")},
        {8, QStringLiteral("Документ не был открыт ")},
        {9, QStringLiteral("Предыдущий документ не закрыт")},
        {10, QStringLiteral("Сторнирование на копии документа")},
        {11, QStringLiteral("Состояние документа не равно 1 (см. Состояние документа)")},
        {12, QStringLiteral("Состояние документа не равно 1 или 2 (см. Состояние документа)")},
        {13, QStringLiteral("Состояние документа не равно 1 или 2 или 3 (см. Состояние документа)")},
        {14, QStringLiteral("Состояние документа не равно 4 (см. Состояние документа)")},
        {15, QStringLiteral("Документ закрыт в ФН")},
        {16, QStringLiteral("Документ не является продажей (приходом) или возвратом (возвратом прихода)")},
        {17, QStringLiteral("Документ не является внесением или изъятием")},
        {18, QStringLiteral("Документ не является сервисным ")},
        {19, QStringLiteral("Документ является сервисным")},
        {20, QStringLiteral("Смена не открыта")},
        {21, QStringLiteral("Фатальная ошибка ФН")},
        {22, QStringLiteral("ФН не в режиме получения документа для ОФД")},
    };
    return table;
}

// Bit 8 of the fatal status word has no text of its own.
const QStringList& fatalTable()
{
    // The index is the bit number in the fatal status word; bitsText reads only as many bits as
    // there are entries, here bits 0 through 8.
    static const QStringList table = {
        QStringLiteral("Неверная контрольная сумма NVR"),
        QStringLiteral("Неверная контрольная сумма в конфигурации"),
        QStringLiteral("Зарезервировано"),
        QStringLiteral("Зарезервировано"),
        QStringLiteral("Зарезервировано"),
        QStringLiteral("ККТ не авторизовано"),
        QStringLiteral("Фатальная ошибка ФН"),
        QStringLiteral("Зарезервировано"),
        QString(),
    };
    return table;
}

const QStringList& statusFlagsTable()
{
    // The index is the bit number in the current status flags word, bits 0 through 8.
    static const QStringList table = {
        QStringLiteral("Не была вызвана функция “Начало работы”"),
        QStringLiteral("Нефискальный режим"),
        QStringLiteral("Смена открыта"),
        QStringLiteral("Смена больше 24 часов"),
        QStringLiteral("Архив ЭКЛЗ закрыт"),
        QStringLiteral("ЭКЛЗ не активирована"),
        QStringLiteral("Нет памяти для закрытия смены в ФП"),
        QStringLiteral("Был введен неверный пароль доступа к ФП"),
        QStringLiteral("Не было завершено закрытие смены, необходимо повторить операцию"),
    };
    return table;
}

const QMap<int, QString>& markingCheckErrorTable()
{
    // Only results 0 to 4 have texts; any other code gives an empty string.
    static const QMap<int, QString> table = {
        {0, QStringLiteral("КМ проверен в ФН.")},
        {1, QStringLiteral("КМ данного типа не подлежит проверке в ФН.")},
        {2, QStringLiteral("ФН не содержит ключ проверки кода проверки этого КМ.")},
        {3, QStringLiteral("Проверка невозможна, так как отсутствуют теги 91 и/или 92 или их формат неверный.")},
        {4, QStringLiteral("Внутренняя ошибка в ФН при проверке этого КМ.")},
    };
    return table;
}

// Appends the entry of each set bit, low bit first, each followed by ';'. For example, word 5 sets
// bits 0 and 2 and gives "<text0>;<text2>;". Bits at or above table.size() are ignored, and a word
// of 0 gives an empty string.
QString bitsText(int word, const QStringList& table)
{
    QString text;
    for (int bit = 0; bit < table.size(); ++bit) {
        if (word & (1 << bit))
            text += table.at(bit) + QLatin1Char(';');
    }
    return text;
}

} // namespace

// Takes ownership of the library. If no CP866 codec is found, m_codec stays null and encode/decode
// fall back to Latin-1.
PiritPrinter::PiritPrinter(std::unique_ptr<PiritLibApi> library)
    : m_library(std::move(library)), m_codec(QTextCodec::codecForName("CP866"))
{
}

QByteArray PiritPrinter::encode(const QString& text) const
{
    // Characters outside the code page become "?".
    return m_codec ? m_codec->fromUnicode(text) : text.toLatin1();
}

QString PiritPrinter::decode(const QByteArray& bytes) const
{
    // The inverse of encode(), for bytes the register answers.
    return m_codec ? m_codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

bool PiritPrinter::call(const QString& function, const QVariantList& arguments)
{
    // Only QString arguments are re-encoded. A QByteArray, a number or any other value passes
    // unchanged, and PiritLibrary hands a QByteArray to the C function byte for byte.
    QVariantList encoded;
    for (const QVariant& argument : arguments)
        encoded << (int(argument.type()) == QMetaType::QString ? QVariant(encode(argument.toString())) : argument);
    // Stored even on success, where it resets to 0, so errorText(bool) always refers to this call.
    m_lastError = m_library->call(function, encoded);
    if (m_lastError != 0)
        tWarning() << "Pirit " << function << ": " << m_lastError << " " << errorText(m_lastError);
    return m_lastError == 0;
}

PiritMData::Answer PiritPrinter::request(const QString& function, const QVariantList& arguments)
{
    QByteArray bytes;
    // Unlike call(), the arguments are passed without CP866 encoding.
    m_lastError = m_library->call(function, arguments, &bytes);
    // A library failure gives an Answer with valid false, no fields and the library code as
    // errorCode. On success, errorCode is the register's code from the frame, or a PiritMData code
    // for a malformed frame.
    if (m_lastError != 0) {
        tWarning() << "Pirit " << function << ": " << m_lastError << " " << errorText(m_lastError);
        PiritMData::Answer failed;
        failed.errorCode = m_lastError;
        return failed;
    }
    return PiritMData::parse(bytes);
}

bool PiritPrinter::readStatus()
{
    // On success m_lastError keeps the code of the previous call; only a failing status read
    // overwrites it.
    const int result = m_library->statusFlags(&m_fatal, &m_flags, &m_document);
    if (result != 0) {
        m_lastError = result;
        return false;
    }
    return true;
}

int PiritPrinter::readExtendedError()
{
    QByteArray bytes;
    // Reset first, so a failed request or an invalid or non-numeric answer reports 0, which has
    // the no-error text.
    m_extendedError = 0;
    // Goes to the library directly rather than through request(), so m_lastError, the error being
    // explained, is not overwritten.
    if (m_library->call(QStringLiteral("libGetExErrorInfo"), {}, &bytes) == 0) {
        const PiritMData::Answer answer = PiritMData::parse(bytes);
        if (answer.valid)
            m_extendedError = answer.field(0).toInt();
    }
    return m_extendedError;
}

QString PiritPrinter::errorText(bool extended)
{
    QString text = errorText(m_lastError);
    // The extended code is fetched only for code 1, giving "<text> (1) (<extended text>)". Any
    // other code, or extended false, gives the plain text.
    if (extended && m_lastError == 1)
        text += QStringLiteral(" (") + extendedErrorText(readExtendedError()) + QLatin1Char(')');
    return text;
}

QString PiritPrinter::errorText(int code)
{
    // An unknown code still gets its number: 8 gives "<text> (8)", and 1234 gives " (1234)".
    return errorTable().value(code) + QStringLiteral(" (") + QString::number(code) + QLatin1Char(')');
}

QString PiritPrinter::extendedErrorText(int code)
{
    return extendedErrorTable().value(code);
}

QString PiritPrinter::fatalText(int word)
{
    return bitsText(word, fatalTable());
}

QString PiritPrinter::statusFlagsText(int word)
{
    return bitsText(word, statusFlagsTable());
}

QString PiritPrinter::markingCheckErrorText(int code)
{
    return markingCheckErrorTable().value(code);
}

QByteArray PiritPrinter::transformMarkingCode(const QByteArray& code)
{
    tDebug() << "Source marking code: " << QString::fromLatin1(code);
    tDebug() << "Hex: " << code.toHex();
    QByteArray transformed;
    // Bytes below 32 become '$' and two lower-case hex digits, e.g. byte 29 becomes "$1d" and byte
    // 9 becomes "$09". All other bytes, non-ASCII included, are copied unchanged, so the result
    // grows by two bytes per control byte.
    for (const char byte : code) {
        if (quint8(byte) < 32) {
            tDebug() << "Control character found: " << int(quint8(byte));
            const QByteArray replacement = '$' + QByteArray::number(quint8(byte), 16).rightJustified(2, '0');
            tDebug() << "Transformed byte: " << QString::fromLatin1(replacement);
            transformed += replacement;
        } else {
            transformed += byte;
        }
    }
    tDebug() << "Transformed marking code: " << QString::fromLatin1(transformed);
    return transformed;
}

QList<QByteArray> PiritPrinter::pieces(const QByteArray& bytes, int size)
{
    QList<QByteArray> parts;
    // Consecutive slices of `size` bytes, the last possibly shorter: 150 bytes in pieces of 70
    // give 70, 70 and 10, and empty input gives an empty list. `size` must be positive, since the
    // start advances only by it.
    for (int start = 0; start < bytes.size(); start += size)
        parts << bytes.mid(start, size);
    return parts;
}
