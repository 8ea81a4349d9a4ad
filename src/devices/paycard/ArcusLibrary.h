#pragma once

#include "ArcusApi.h"
#include "LibraryLoader.h"

// The vendor's Arcus2 library (arccom.dll), loaded at run time.
class ArcusLibrary final : public ArcusApi
{
public:
    // `path` empty: "<library directory>/dll/arccom.dll".
    ArcusLibrary(const QString& path, const QString& libraryDirectory);

    bool isReady() const { return m_library.isReady() && m_processOw; }
    QString errorText() const { return m_library.errorText(); }

    int processOw(char* block) override;

private:
    using ProcessOwFunction = int (*)(void*);

    LibraryLoader m_library;
    ProcessOwFunction m_processOw = nullptr;
};
