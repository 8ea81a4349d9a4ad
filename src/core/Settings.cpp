/*
 * Holds the settings groups as QObject children of a single function-local instance.
 * createMembers() builds them, deleteMembers() destroys them through the child list, and m_logger
 * alone marks whether they exist.
 */
#include "Settings.h"

#include <QStandardPaths>

Settings& Settings::instance()
{
    // Built on the first call; C++ makes this initialisation happen once even under concurrent
    // calls.
    static Settings settings;
    return settings;
}

void Settings::createMembers()
{
    // Removes any earlier set first, so a second call replaces the members instead of adding to
    // them.
    deleteMembers();
    m_logger = new LoggerSettings(this);
    m_httpServer = new HttpServerSettings(this);
    m_proxyServer = new ProxyServerSettings(this);
    m_appServer = new AppServerSettings(this);
    m_crm = new CRMSettings(this);
    m_crmOpos = new CrmOposSettings(this);
    m_crmAtol = new CrmAtolSettings(this);
    m_crmAtol10 = new CrmAtol10Settings(this);
    m_egais = new EgaisSettings(this);
    m_tallyra = new TallyraSettings(this);
    m_cache = new CacheSettings(this);
    m_references = new ReferencesSettings(this);
    m_scale = new ScaleSettings(this);
    m_customerDisplay = new CustomerDisplaySettings(this);
    m_shtrihm = new ShtrihmSettings(this);
    m_paycard = new PaycardSettings(this);
    m_crmPirit = new CrmPiritSettings(this);
    m_pos = new PosSettings(this);
    m_chz = new ChZSettings(this);
    m_platform = new PlatformSettings(this);
}

void Settings::deleteMembers()
{
    // Only m_logger is cleared because hasMembers() tests it alone; createMembers() reassigns all
    // the other pointers.
    qDeleteAll(children());
    m_logger = nullptr;
}

void Settings::sync()
{
    // Before createMembers() there is nothing to write.
    if (!hasMembers())
        return;
    // These two write their cached values first so the flush below includes them.
    m_crm->writeCached();
    m_crmPirit->writeCached();
    const auto members = findChildren<SettingsGroup*>(QString(), Qt::FindDirectChildrenOnly);
    for (SettingsGroup* member : members)
        member->sync();
}

LoggerSettings::LoggerSettings(QObject* parent) : SettingsGroup(QStringLiteral("logger"), parent) {}

QString LoggerSettings::path() const
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // With no "path" key, the log goes to tallyra.log on the user's desktop.
    return readAs<QString>(QStringLiteral("path"), desktop + QStringLiteral("/tallyra.log"));
}
