#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

// A vendor's library loaded at run time, with every function it must offer
// resolved and checked before the first call, so a wrong or old library is a
// clear start error ("which library, which function") rather than a crash.
//
// Usage:
//     LibraryLoader library(platform->choice(PlatformSettings::Fptr10), QStringLiteral("fptr10"));
//     const auto create = library.resolve<int (*)(void**)>("libfptr_create");
//     ...
//     if (!library.isReady())
//         return fail(library.errorText());   // names the library or the missing functions
class LibraryLoader final
{
    Q_DISABLE_COPY_MOVE(LibraryLoader)

public:
    // `path` empty: the vendor's default name, found the platform's usual way.
    LibraryLoader(const QString& path, const QString& defaultName);

    // A null pointer for a missing library or function; the miss is remembered.
    template <typename Function> Function resolve(const char* symbol)
    {
        return reinterpret_cast<Function>(resolveAddress(symbol));
    }

    // Loaded, and every function asked for so far found.
    bool isReady() const { return m_library.isLoaded() && m_missing.isEmpty(); }
    // What went wrong, naming the library and the missing functions; empty when ready.
    QString errorText() const;
    QString fileName() const { return m_name; }

private:
    QFunctionPointer resolveAddress(const char* symbol);

    QString m_name;
    QLibrary m_library;
    QString m_loadError;
    QStringList m_missing;
};
