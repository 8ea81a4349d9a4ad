/*
 * Binds the library interface to the real shared library. The constructor resolves each fixed
 * function into a typed pointer, and each Call into a table keyed by its number. create() makes
 * the one handle, and destroy() (also run by the destructor) frees it. Most methods check for the
 * handle first and return -1, 0, false or an empty value without it, so the order of use is:
 * construct, isReady, create, setSettings, then params and calls. Text and byte results use the
 * library's two-pass convention: read into a buffer, and when the reported size is larger, grow
 * the buffer and read again.
 */
#include "Fptr10Library.h"

#include <string>
#include <vector>

namespace {

// fptr10.dll on Windows, libfptr10.so elsewhere: QLibrary adds the platform's affixes.
const QString DefaultName = QStringLiteral("fptr10");

// The std::wstring is a temporary, so a `.c_str()` taken from it is valid only until the end of
// the full expression that makes the library call.
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// The parent of the library's own dialogs is a native window.
constexpr int NativeGuiParent = 0;
// The settings text is read into a buffer of this many wide characters first.
constexpr int SettingsBufferSize = 1024;

// The library's "ask for the size, then fill" convention for texts.
template <typename Read> QString readWide(Read read, int initialSize = 256)
{
    // For example, with 256 wide chars, a read that reports 300 makes the buffer exactly 300 and
    // reads again. A size of zero or less gives an empty string.
    std::vector<wchar_t> buffer(static_cast<size_t>(initialSize));
    int size = read(buffer.data(), int(buffer.size()));
    if (size > int(buffer.size())) {
        buffer.resize(size_t(size));
        size = read(buffer.data(), int(buffer.size()));
    }
    if (size <= 0)
        return QString();
    // qMin keeps the conversion inside the buffer if the second read still reports more. The
    // section() call keeps only the text before the first NUL, which drops a counted terminator.
    return QString::fromWCharArray(buffer.data(), qMin(size, int(buffer.size()))).section(QChar(0), 0, 0);
}

} // namespace

Fptr10Library::Fptr10Library(const QString& path) : m_library(path, DefaultName)
{
    // A symbol the library lacks leaves its pointer null.
    m_create = m_library.resolve<decltype(m_create)>("libfptr_create");
    m_destroy = m_library.resolve<decltype(m_destroy)>("libfptr_destroy");
    m_setSettings = m_library.resolve<decltype(m_setSettings)>("libfptr_set_settings");
    m_isOpened = m_library.resolve<decltype(m_isOpened)>("libfptr_is_opened");
    m_errorCode = m_library.resolve<decltype(m_errorCode)>("libfptr_error_code");
    m_errorDescription = m_library.resolve<decltype(m_errorDescription)>("libfptr_error_description");
    m_getVersionString = m_library.resolve<decltype(m_getVersionString)>("libfptr_get_version_string");
    m_showProperties = m_library.resolve<decltype(m_showProperties)>("libfptr_show_properties");
    m_getSettings = m_library.resolve<decltype(m_getSettings)>("libfptr_get_settings");
    m_setParamInt = m_library.resolve<decltype(m_setParamInt)>("libfptr_set_param_int");
    m_setParamStr = m_library.resolve<decltype(m_setParamStr)>("libfptr_set_param_str");
    m_setParamDouble = m_library.resolve<decltype(m_setParamDouble)>("libfptr_set_param_double");
    m_setParamBool = m_library.resolve<decltype(m_setParamBool)>("libfptr_set_param_bool");
    m_setParamByteArray = m_library.resolve<decltype(m_setParamByteArray)>("libfptr_set_param_bytearray");
    m_setParamDateTime = m_library.resolve<decltype(m_setParamDateTime)>("libfptr_set_param_datetime");
    m_getParamInt = m_library.resolve<decltype(m_getParamInt)>("libfptr_get_param_int");
    m_getParamStr = m_library.resolve<decltype(m_getParamStr)>("libfptr_get_param_str");
    m_getParamDouble = m_library.resolve<decltype(m_getParamDouble)>("libfptr_get_param_double");
    m_getParamBool = m_library.resolve<decltype(m_getParamBool)>("libfptr_get_param_bool");
    m_getParamByteArray = m_library.resolve<decltype(m_getParamByteArray)>("libfptr_get_param_bytearray");
    m_getParamDateTime = m_library.resolve<decltype(m_getParamDateTime)>("libfptr_get_param_datetime");
    // Every Call function takes only the handle, so all of them share the HandleCall type and one
    // table. A symbol that is absent is stored as null.
    for (const Fptr10::Call call : Fptr10::allCalls())
        m_calls.insert(int(call), m_library.resolve<HandleCall>(Fptr10::callName(call)));
}

Fptr10Library::~Fptr10Library()
{
    // Frees the handle so the library instance is not left holding it.
    destroy();
}

int Fptr10Library::create()
{
    // Returns -1 when the library is not ready. A repeated create() keeps the existing handle and
    // reports success.
    if (!isReady())
        return -1;
    if (m_handle)
        return 0;
    // The library writes the new handle into m_handle, and its result (0 on success) is passed
    // through.
    return m_create(&m_handle);
}

void Fptr10Library::destroy()
{
    // m_handle is cleared in every case, so a second destroy() does nothing and later methods see
    // no handle.
    if (m_handle && m_destroy)
        m_destroy(&m_handle);
    m_handle = nullptr;
}

int Fptr10Library::setSettings(const QString& settings)
{
    if (!m_handle)
        return -1;
    return m_setSettings(m_handle, wide(settings).c_str());
}

bool Fptr10Library::isOpened()
{
    return m_handle && m_isOpened(m_handle) != 0;
}

int Fptr10Library::errorCode()
{
    return m_handle ? m_errorCode(m_handle) : -1;
}

QString Fptr10Library::errorDescription()
{
    // Without a handle, errorText() is returned instead; that is the same text createLibrary
    // reports when loading fails.
    if (!m_handle)
        return errorText();
    return readWide([this](wchar_t* buffer, int size) { return m_errorDescription(m_handle, buffer, size); });
}

QString Fptr10Library::versionString()
{
    // Needs no handle, only the resolved function. The version text is read as Latin-1.
    return m_getVersionString ? QString::fromLatin1(m_getVersionString()) : QString();
}

int Fptr10Library::showProperties(quintptr parent)
{
    if (!m_handle)
        return -1;
    // NativeGuiParent tells the library that `parent` is a native window id, passed through as a
    // pointer; 0 means no parent.
    return m_showProperties(m_handle, NativeGuiParent, reinterpret_cast<void*>(parent));
}

QString Fptr10Library::settings()
{
    if (!m_handle)
        return QString();
    // The first buffer here is 1024 wide chars instead of 256. Longer text still takes the second
    // read.
    return readWide([this](wchar_t* buffer, int size) { return m_getSettings(m_handle, buffer, size); },
                    SettingsBufferSize);
}

void Fptr10Library::setParam(int param, const QVariant& value)
{
    if (!m_handle)
        return;
    // The library setter is chosen by the QVariant's type. Integers and every unlisted type go
    // through toUInt(), so a value that cannot convert is sent as 0.
    switch (int(value.type())) {
    case QMetaType::QString:
        m_setParamStr(m_handle, param, wide(value.toString()).c_str());
        break;
    case QMetaType::Double:
        m_setParamDouble(m_handle, param, value.toDouble());
        break;
    case QMetaType::Bool:
        m_setParamBool(m_handle, param, value.toBool() ? 1 : 0);
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // `bytes` is held in a local so its data pointer stays valid for the duration of the call.
        m_setParamByteArray(m_handle, param, reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        break;
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        const QDateTime at = value.toDateTime();
        // A QDate becomes midnight of that day. Only year through second are passed, so
        // milliseconds and time zone are dropped.
        m_setParamDateTime(m_handle, param, at.date().year(), at.date().month(), at.date().day(), at.time().hour(),
                           at.time().minute(), at.time().second());
        break;
    }
    default:
        m_setParamInt(m_handle, param, value.toUInt());
        break;
    }
}

uint Fptr10Library::paramInt(int param)
{
    // Returns 0 without a handle, which cannot be told apart from a real 0.
    return m_handle ? m_getParamInt(m_handle, param) : 0;
}

QString Fptr10Library::paramString(int param)
{
    if (!m_handle)
        return QString();
    return readWide([this, param](wchar_t* buffer, int size) { return m_getParamStr(m_handle, param, buffer, size); });
}

double Fptr10Library::paramDouble(int param)
{
    return m_handle ? m_getParamDouble(m_handle, param) : 0.0;
}

bool Fptr10Library::paramBool(int param)
{
    return m_handle && m_getParamBool(m_handle, param) != 0;
}

QByteArray Fptr10Library::paramByteArray(int param)
{
    if (!m_handle)
        return QByteArray();
    // Uses the same two-pass read as readWide, with a first buffer of 1024 bytes. The final size
    // is clamped to 0..buffer size, so a negative answer gives an empty array.
    QByteArray bytes(1024, Qt::Uninitialized);
    int size = m_getParamByteArray(m_handle, param, reinterpret_cast<uchar*>(bytes.data()), bytes.size());
    if (size > bytes.size()) {
        bytes.resize(size);
        size = m_getParamByteArray(m_handle, param, reinterpret_cast<uchar*>(bytes.data()), bytes.size());
    }
    bytes.resize(qBound(0, size, bytes.size()));
    return bytes;
}

QDateTime Fptr10Library::paramDateTime(int param)
{
    if (!m_handle)
        return QDateTime();
    // If the library leaves these fields at zero, QDate(0, 0, 0) is invalid, and the result is an
    // invalid QDateTime.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    m_getParamDateTime(m_handle, param, &year, &month, &day, &hour, &minute, &second);
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

int Fptr10Library::call(Fptr10::Call call)
{
    // value() gives null for a Call that is absent from the table, so an unresolved function
    // yields -1, the same as a missing handle.
    const HandleCall function = m_calls.value(int(call));
    if (!m_handle || !function)
        return -1;
    return function(m_handle);
}
