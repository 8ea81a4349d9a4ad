#pragma once

#include "LibraryLoader.h"
#include "PiritLib.h"

#include <QHash>

#include <functional>

// The real Pirit library, loaded at run time. Every function the driver calls
// is resolved when the object is made: isReady() false means the library or one
// of its functions is missing, and errorText() says which. Each function is
// called with the argument list written down in src/core/platform/VendorCalls.md
// (inferred, to be checked against the vendor's header).
class PiritLibrary final : public PiritLibApi
{
    Q_DISABLE_COPY_MOVE(PiritLibrary)

public:
    // `path` empty: the vendor's default library name.
    explicit PiritLibrary(const QString& path);
    ~PiritLibrary() override;

    bool isReady() const { return m_library.isReady(); }
    QString errorText() const { return m_library.errorText(); }

    int call(const QString& function, const QVariantList& arguments, QByteArray* answer = nullptr) override;
    int statusFlags(int* fatal, int* current, int* document) override;

    // The functions the driver calls, in the order they are resolved.
    static QStringList functionNames();

    // Bytes an information request may answer at most.
    static constexpr int AnswerCapacity = 4096;
    // Answered for a function this binding does not know.
    static constexpr int UnknownFunction = 2;

    using Invoker = std::function<int(QFunctionPointer, const QVariantList&, QByteArray*)>;

private:
    LibraryLoader m_library;
    QHash<QString, QPair<QFunctionPointer, Invoker>> m_functions;
    int (*m_statusFlags)(int*, int*, int*) = nullptr;
};
