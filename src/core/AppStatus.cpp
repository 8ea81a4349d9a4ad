/*
 * Holds process-wide status in a function-local singleton. Only the static-content version is
 * guarded by a mutex, because the static-content updater reads it from its own thread; the
 * reference-update code and description are plain fields.
 */
#include "AppStatus.h"

#include "Log.h"

#include <QMutexLocker>

AppStatus& AppStatus::instance()
{
    static AppStatus status;
    return status;
}

void AppStatus::setReferencesUpdateResultCode(AppStatus::RefUpdateStatus referencesUpdateResultCode)
{
    tDebug() << "setReferencesUpdateResultCode(" << static_cast<int>(referencesUpdateResultCode) << ")";
    m_code = referencesUpdateResultCode;
}

void AppStatus::setReferencesUpdateResultDescription(const QString& referencesUpdateResultDescription)
{
    m_description = referencesUpdateResultDescription;
}

QString AppStatus::staticVersion() const
{
    QMutexLocker lock(&m_staticVersionMutex);
    return m_staticVersion;
}

void AppStatus::setStaticVersion(const QString& version)
{
    QMutexLocker lock(&m_staticVersionMutex);
    m_staticVersion = version;
}
