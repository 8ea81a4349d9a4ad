/*
 * Declares the Fptr10Api implementation that forwards each method to a function of the driver
 * library, which is found through LibraryLoader. Each forwarding method has its own function
 * pointer member, null until it is resolved and typed after the library's C interface. Text passes
 * as wchar_t strings, text and byte reads fill a buffer of given length, and a date-time travels
 * as separate integers.
 */
#pragma once

#include "Fptr10.h"
#include "LibraryLoader.h"

#include <QHash>

// The real ATOL driver library 10, loaded at run time. Every function the
// driver needs is resolved when the object is made: isReady() false means the
// library or one of its functions is missing, and errorText() says which.
class Fptr10Library final : public Fptr10Api
{
    // Copies are disabled because each object owns one loaded library and one driver handle, which
    // a copy would share.
    Q_DISABLE_COPY_MOVE(Fptr10Library)

public:
    // `path` empty: the vendor's default library name.
    explicit Fptr10Library(const QString& path);
    ~Fptr10Library() override;

    bool isReady() const { return m_library.isReady(); }
    QString errorText() const { return m_library.errorText(); }

    int create() override;
    void destroy() override;
    int setSettings(const QString& settings) override;
    bool isOpened() override;
    int errorCode() override;
    QString errorDescription() override;
    QString versionString() override;
    int showProperties(quintptr parent) override;
    QString settings() override;
    void setParam(int param, const QVariant& value) override;
    uint paramInt(int param) override;
    QString paramString(int param) override;
    double paramDouble(int param) override;
    bool paramBool(int param) override;
    QByteArray paramByteArray(int param) override;
    QDateTime paramDateTime(int param) override;
    int call(Fptr10::Call call) override;

private:
    using Handle = void*;
    using HandleCall = int (*)(Handle);

    LibraryLoader m_library;
    // The driver instance passed to every library function except the version query; m_create and
    // m_destroy take its address instead.
    Handle m_handle = nullptr;

    int (*m_create)(Handle*) = nullptr;
    void (*m_destroy)(Handle*) = nullptr;
    int (*m_setSettings)(Handle, const wchar_t*) = nullptr;
    int (*m_isOpened)(Handle) = nullptr;
    int (*m_errorCode)(Handle) = nullptr;
    int (*m_errorDescription)(Handle, wchar_t*, int) = nullptr;
    const char* (*m_getVersionString)() = nullptr;
    int (*m_showProperties)(Handle, int, void*) = nullptr;
    int (*m_getSettings)(Handle, wchar_t*, int) = nullptr;
    void (*m_setParamInt)(Handle, int, uint) = nullptr;
    void (*m_setParamStr)(Handle, int, const wchar_t*) = nullptr;
    void (*m_setParamDouble)(Handle, int, double) = nullptr;
    void (*m_setParamBool)(Handle, int, int) = nullptr;
    void (*m_setParamByteArray)(Handle, int, const uchar*, int) = nullptr;
    void (*m_setParamDateTime)(Handle, int, int, int, int, int, int, int) = nullptr;
    uint (*m_getParamInt)(Handle, int) = nullptr;
    int (*m_getParamStr)(Handle, int, wchar_t*, int) = nullptr;
    double (*m_getParamDouble)(Handle, int) = nullptr;
    int (*m_getParamBool)(Handle, int) = nullptr;
    int (*m_getParamByteArray)(Handle, int, uchar*, int) = nullptr;
    void (*m_getParamDateTime)(Handle, int, int*, int*, int*, int*, int*, int*) = nullptr;
    // Library functions that take only the handle and return an int, kept by number so that one
    // call() can run any of them.
    QHash<int, HandleCall> m_calls;
};
