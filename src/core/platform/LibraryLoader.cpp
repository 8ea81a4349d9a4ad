/*
 * Loads a vendor library once at construction and resolves its functions on demand. It remembers
 * the load error and every symbol that was not found, so errorText() can name them all in one
 * message after the resolves are done.
 */
#include "LibraryLoader.h"

#include "Log.h"

LibraryLoader::LibraryLoader(const QString& path, const QString& defaultName)
    : m_name(path.isEmpty() ? defaultName : path), m_library(m_name)
{
    if (!m_library.load()) {
        m_loadError = m_library.errorString();
        tCritical() << "Не удаётся загрузить библиотеку " << m_name << ": " << m_loadError;
    }
}

QFunctionPointer LibraryLoader::resolveAddress(const char* symbol)
{
    // Without a loaded library no miss is recorded, and errorText() reports the load failure
    // instead, which it checks first.
    if (!m_library.isLoaded())
        return nullptr;
    const QFunctionPointer address = m_library.resolve(symbol);
    if (!address) {
        m_missing << QString::fromLatin1(symbol);
        tCritical() << "В библиотеке " << m_name << " нет функции " << symbol;
    }
    return address;
}

QString LibraryLoader::errorText() const
{
    if (!m_library.isLoaded())
        return QStringLiteral("Не удаётся загрузить библиотеку \"%1\": %2").arg(m_name, m_loadError);
    if (!m_missing.isEmpty())
        return QStringLiteral("В библиотеке \"%1\" нет функций: %2")
            .arg(m_library.fileName(), m_missing.join(QStringLiteral(", ")));
    return QString();
}
