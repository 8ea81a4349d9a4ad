#pragma once

#include "Connectivity.h"
#include "DatabaseSet.h"
#include "HttpServer.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>

#include <memory>
#include <vector>

class AbstractCRM;
class AppAPI;
class CRMHandler;
class CacheHandler;
class ClientListUpdater;
class DesktopShell;
class DeviceWorker;
class Diagnostics;
class DiagnosticSource;
class EditnullUpdater;
class EventQueue;
class FailMonitorService;
class GoodsUpdater;
class LMChZ;
class InetChecker;
class OutcomelistUpdater;
class ProxyHandler;
class QThread;
class QTimer;
class Shtrihm;
class ReferencesSource;
class StaticUpdater;
class UploadQueueSource;
class UtmSource;

// The application object: owns the local server and everything long-lived,
// runs the start-up routine and implements the user's actions.
//
// Usage (the entry point):
//     Tallyra tallyra(shell, &app);
//     tallyra.start();
//     return app.exec();
class Tallyra final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tallyra)

public:
    static constexpr int PortInUseQuitDelayMs = 500;
    static constexpr int EventUploadIntervalMs = 60000;
    static constexpr int PreloadIntervalMs = 300000;
    static constexpr int FirstRefreshDelayMs = 60000;
    // How long quitting waits for a worker thread to finish its current unit of work.
    static constexpr int ThreadJoinTimeoutMs = 5000;

    Tallyra(DesktopShell* shell, QObject* parent = nullptr);
    ~Tallyra() override;

    // The start-up routine; runs once, right after construction.
    void start();

    // The command line for the new process of a restart: without the program
    // itself and without one "--show-help".
    static QStringList restartArguments(QStringList arguments);

    // The start-up lines of a backend client: its address and whether TLS verifies the peer.
    static void logBackendLines(const QUrl& url, const QSslConfiguration& configuration);

    HttpServer& server() { return m_server; }
    Connectivity* connectivity() { return &m_connectivity; }
    const DatabaseSet& databases() const { return m_databases; }
    EventQueue* eventQueue() const { return m_eventQueue; }
    InetChecker* inetChecker() const { return m_inetChecker; }
    Diagnostics* diagnostics() const { return m_diagnostics; }
    bool isStarted() const { return m_started; }
    bool isQuitting() const { return m_quitting; }
    bool isEgaisRunning() const { return m_egaisRunning; }
    bool isShtrihmRunning() const { return m_shtrihmRunning; }

public slots:
    void quit();
    void restart();
    void openSettings();
    void openSettingsRestart(int index);
    void openSettingsRestart();
    void openBrowser();
    void openHelp();
    void runLiteManager();
    void showStartupNotice();
    void runAppUpdate();
    void updateReferences();
    // The local server's diagnostics page in the desktop browser.
    void openDiagnostics();
    void disableEgais();

signals:
    // Emitted once the server listens and the routine ran to its end.
    void started();

private slots:
    void goodsUpdated();
    void utmConnectionError();
    void utmConnectionSuccess();
    void utmAuthError();
    void shtrihmAuthError();
    void shtrihmError(const QString& msg);
    void initLMChZ();

private:
    // The steps of the start-up routine, in order; those returning bool stop it on false.
    void bookkeepVersion();
    bool checkBinding();
    bool openDatabases();
    void createQueueAndMonitor();
    // The diagnostics collector with the system's components; the devices join it once opened.
    void createDiagnostics();
    void addDiagnosticDevices();
    void createProxyHandler();
    bool openRegister();
    // The local marking module's client, when the module is used; its first status check waits for the server.
    void createMarkingModule();
    // The UTM relay in a thread of its own, when EGAIS is enabled.
    void startEgais();
    // The scale, the payment terminal and the customer display with their handlers.
    bool openPeripherals();
    // The Shtrih-M file exchange in a thread of its own; false when its folder is missing.
    bool startShtrihm();
    // Every handler and middleware of the route table, in its order.
    void registerRoutes();
    bool startServer();
    void handlePortInUse(const QString& address, int port);
    void startMonitor();
    void startWorkers();
    // The goods, buyers, sales-list and cash-expense reference updaters with their timers.
    void startReferenceUpdaters();
    void startTimers();
    void finishStartup();

    // A worker object in a thread of its own, deleted when the thread finishes.
    QThread* startWorkerThread(QObject* worker, const QString& name);
    QTimer* startTimer(int intervalMs);

    // The start error dialog: rejection quits, acceptance opens the settings and restarts.
    void startError(const QString& title, const QString& message);
    void stopWorkerThreads();
    void joinWorkerThreads();

    DesktopShell* m_shell = nullptr;
    // Before the server: the handlers it owns read it until they are gone.
    Connectivity m_connectivity;
    HttpServer m_server;
    AppAPI* m_appApi = nullptr;
    DatabaseSet m_databases;
    EventQueue* m_eventQueue = nullptr;
    InetChecker* m_inetChecker = nullptr;
    ProxyHandler* m_proxyHandler = nullptr;
    AbstractCRM* m_crm = nullptr;
    // Owns the register, in its thread.
    DeviceWorker* m_registerWorker = nullptr;
    LMChZ* m_lmchz = nullptr;
    // The register's handler (plain or through EGAIS), until the route table registers it.
    CRMHandler* m_crmHandler = nullptr;
    AbstractHttpHandler* m_scaleHandler = nullptr;
    AbstractHttpHandler* m_paycardHandler = nullptr;
    AbstractHttpHandler* m_displayHandler = nullptr;
    CacheHandler* m_cacheHandler = nullptr;
    StaticUpdater* m_staticUpdater = nullptr;
    GoodsUpdater* m_goodsUpdater = nullptr;
    ClientListUpdater* m_clientListUpdater = nullptr;
    EditnullUpdater* m_editnullUpdater = nullptr;
    OutcomelistUpdater* m_outcomelistUpdater = nullptr;
    FailMonitorService* m_failMonitor = nullptr;
    Shtrihm* m_shtrihm = nullptr;
    Diagnostics* m_diagnostics = nullptr;
    UploadQueueSource* m_queueSource = nullptr;
    ReferencesSource* m_referencesSource = nullptr;
    UtmSource* m_utmSource = nullptr;
    // Sources that are no Qt objects, kept for the life of the collector.
    std::vector<std::unique_ptr<DiagnosticSource>> m_diagnosticSources;
    QList<QThread*> m_workerThreads;
    QList<QTimer*> m_timers;
    bool m_egaisRunning = false;
    bool m_shtrihmRunning = false;
    bool m_started = false;
    bool m_quitting = false;
    // The settings dialog was opened by a start error: closing it in any way restarts.
    bool m_restartOnSettingsClose = false;
};
