#pragma once

#include "AppServerSettings.h"
#include "CRMSettings.h"
#include "CacheSettings.h"
#include "ChZSettings.h"
#include "PaycardSettings.h"
#include "PlainSettings.h"
#include "PlatformSettings.h"
#include "PosSettings.h"
#include "TallyraSettings.h"

// The one process-wide settings store. The entry point calls createMembers()
// right after the Qt application object exists; every component then reads its
// keys through the members, afresh on each use.
class Settings final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Settings)

public:
    static Settings& instance();

    // Creates the twenty members; a second call recreates them (tests use it
    // after pointing the store somewhere else).
    void createMembers();
    bool hasMembers() const { return m_logger != nullptr; }

    LoggerSettings* logger() const { return m_logger; }
    HttpServerSettings* httpServer() const { return m_httpServer; }
    ProxyServerSettings* proxyServer() const { return m_proxyServer; }
    AppServerSettings* appServer() const { return m_appServer; }
    CRMSettings* crm() const { return m_crm; }
    CrmOposSettings* crmOpos() const { return m_crmOpos; }
    CrmAtolSettings* crmAtol() const { return m_crmAtol; }
    CrmAtol10Settings* crmAtol10() const { return m_crmAtol10; }
    EgaisSettings* egais() const { return m_egais; }
    TallyraSettings* tallyra() const { return m_tallyra; }
    CacheSettings* cache() const { return m_cache; }
    ReferencesSettings* references() const { return m_references; }
    ScaleSettings* scale() const { return m_scale; }
    CustomerDisplaySettings* customerDisplay() const { return m_customerDisplay; }
    ShtrihmSettings* shtrihm() const { return m_shtrihm; }
    PaycardSettings* paycard() const { return m_paycard; }
    CrmPiritSettings* crmPirit() const { return m_crmPirit; }
    PosSettings* pos() const { return m_pos; }
    ChZSettings* chz() const { return m_chz; }
    // Simulator or real library for each vendor component.
    PlatformSettings* platform() const { return m_platform; }

    // Writes the cached values back and flushes every handle.
    void sync();

private:
    Settings() = default;
    void deleteMembers();

    LoggerSettings* m_logger = nullptr;
    HttpServerSettings* m_httpServer = nullptr;
    ProxyServerSettings* m_proxyServer = nullptr;
    AppServerSettings* m_appServer = nullptr;
    CRMSettings* m_crm = nullptr;
    CrmOposSettings* m_crmOpos = nullptr;
    CrmAtolSettings* m_crmAtol = nullptr;
    CrmAtol10Settings* m_crmAtol10 = nullptr;
    EgaisSettings* m_egais = nullptr;
    TallyraSettings* m_tallyra = nullptr;
    CacheSettings* m_cache = nullptr;
    ReferencesSettings* m_references = nullptr;
    ScaleSettings* m_scale = nullptr;
    CustomerDisplaySettings* m_customerDisplay = nullptr;
    ShtrihmSettings* m_shtrihm = nullptr;
    PaycardSettings* m_paycard = nullptr;
    CrmPiritSettings* m_crmPirit = nullptr;
    PosSettings* m_pos = nullptr;
    ChZSettings* m_chz = nullptr;
    PlatformSettings* m_platform = nullptr;
};
