/*
 * Loads the arccom library from the given path, or from the library directory, and forwards
 * processOw() to its ProcessOw, answering -1 when that function is unresolved.
 */
#include "ArcusLibrary.h"

ArcusLibrary::ArcusLibrary(const QString& path, const QString& libraryDirectory)
    : m_library(path.isEmpty() ? libraryDirectory + QStringLiteral("/dll/arccom.dll") : path, QStringLiteral("arccom"))
{
    m_processOw = m_library.resolve<ProcessOwFunction>("ProcessOw");
}

int ArcusLibrary::processOw(char* block)
{
    return m_processOw ? m_processOw(block) : -1;
}
