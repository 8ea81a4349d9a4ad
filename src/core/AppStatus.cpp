#include "AppStatus.h"

#include "Log.h"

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
