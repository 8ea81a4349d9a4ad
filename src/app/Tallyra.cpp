/*
 * Tallyra builds the desk application piece by piece, keeps it running and takes it down. start()
 * runs a fixed chain: version bookkeeping, the binding check, databases, the event queue and
 * connectivity monitor, diagnostics, the proxy, the register, the EGAIS relay, peripherals, the
 * Shtrihm exchange, routes, the HTTP server, then the monitor, workers and timers. The chain stops
 * at the first failing step, which has already shown its error through the DesktopShell. The order
 * matters because later steps read members set by earlier ones (the monitor, the UTM source, the
 * register handler). Background objects live in QThreads listed in m_workerThreads, and periodic
 * work hangs on QTimers listed in m_timers; quit() stops both, and restart() quits and launches a
 * detached copy.
 */
#include "Tallyra.h"

#include "AbstractCRM.h"
#include "AppAPI.h"
#include "CRMHandler.h"
#include "CrmStartup.h"
#include "DeviceWorker.h"
#include "CacheHandler.h"
#include "ClientListUpdater.h"
#include "AbstractCustomerDisplay.h"
#include "AbstractScale.h"
#include "ComponentSources.h"
#include "CustomerDisplayHandler.h"
#include "DesktopShell.h"
#include "DeviceSources.h"
#include "DeviceStartup.h"
#include "DatabaseChecker.h"
#include "Diagnostics.h"
#include "EditnullUpdater.h"
#include "Egais.h"
#include "EgaisCrmHandler.h"
#include "EgaisStartup.h"
#include "Shtrihm.h"
#include "ShtrihmStartup.h"
#include "Event.h"
#include "EventQueue.h"
#include "FailMonitorService.h"
#include "GoodsUpdater.h"
#include "InetChecker.h"
#include "LMChZ.h"
#include "LocalPages.h"
#include "MarkingCheck.h"
#include "LocalStore.h"
#include "Log.h"
#include "OutcomelistUpdater.h"
#include "OutcomesPusher.h"
#include "PaycardHandler.h"
#include "PaycardSource.h"
#include "Platform.h"
#include "PathPusher.h"
#include "ProxyHandler.h"
#include "Routes.h"
#include "ScaleHandler.h"
#include "Settings.h"
#include "StartupProbe.h"
#include "StaticUpdater.h"
#include "VersionNumber.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
// Turns a flag into the localized yes/no word used in log lines, such as the one for pre-release
// updates.
QString yesNo(bool value)
{
    return value ? QStringLiteral("Да") : QStringLiteral("Нет");
}

} // namespace

// Wires every shell action before start() runs, so menu actions such as settings still work when
// start() stops early, for example after a binding error. It also builds the AppAPI from the app
// server's base URL and SSL configuration and hands it to the shell.
Tallyra::Tallyra(DesktopShell* shell, QObject* parent) : QObject(parent), m_shell(shell)
{
    connect(m_shell, &DesktopShell::quitRequested, this, &Tallyra::quit);
    // The cast picks the no-argument overload of openSettingsRestart. Without it, the member
    // pointer would be ambiguous, since an int overload also exists.
    connect(m_shell, &DesktopShell::settingsRequested, this,
            static_cast<void (Tallyra::*)()>(&Tallyra::openSettingsRestart));
    connect(m_shell, &DesktopShell::settingsDialogRequested, this, &Tallyra::openSettings);
    connect(m_shell, &DesktopShell::browserRequested, this, &Tallyra::openBrowser);
    connect(m_shell, &DesktopShell::helpRequested, this, &Tallyra::openHelp);
    connect(m_shell, &DesktopShell::remoteHelpRequested, this, &Tallyra::runLiteManager);
    connect(m_shell, &DesktopShell::appUpdateRequested, this, &Tallyra::runAppUpdate);
    connect(m_shell, &DesktopShell::referencesUpdateRequested, this, &Tallyra::updateReferences);
    connect(m_shell, &DesktopShell::diagnosticsRequested, this, &Tallyra::openDiagnostics);
    connect(m_shell, &DesktopShell::settingsDialogAccepted, this, &Tallyra::restart);
    // A rejected dialog restarts only when it was opened through openSettingsRestart, which sets
    // the flag. openSettings clears the flag, so rejecting that dialog leaves the running system
    // alone.
    connect(m_shell, &DesktopShell::settingsDialogRejected, this, [this] {
        if (m_restartOnSettingsClose)
            restart();
    });
    // A cancelled or failed update leaves this version running: start it afresh.
    connect(m_shell, &DesktopShell::appUpdateCanceled, this, &Tallyra::restart);
    connect(m_shell, &DesktopShell::appUpdateFailed, this, &Tallyra::restart);
    // A finished update only quits and launches no new process, unlike a cancelled or failed one.
    connect(m_shell, &DesktopShell::appUpdateFinished, this, &Tallyra::quit);
    AppServerSettings* appServer = Settings::instance().appServer();
    m_appApi = new AppAPI(appServer->baseUrl(), appServer->sslConfiguration(), this);
    m_shell->setAppApi(m_appApi);
}

// Asks every worker thread to stop, then waits for each for up to ThreadJoinTimeoutMs. The threads
// are children of this object, so the waiting happens before QObject destroys them.
Tallyra::~Tallyra()
{
    stopWorkerThreads();
    joinWorkerThreads();
}

// Each bool step shows its own error before returning false, and the early return leaves every
// later member uncreated. finishStartup, and with it m_started and the started() signal, is
// reached only when the whole chain succeeds. createDiagnostics must follow createQueueAndMonitor
// because it reads m_inetChecker and m_eventQueue. openRegister and startEgais connect to the
// m_utmSource made in createDiagnostics.
void Tallyra::start()
{
    bookkeepVersion();
    // Stores the resolved cache directory as the cache path before openDatabases opens its stores
    // in that same directory.
    Settings::instance().cache()->setPath(Settings::instance().cache()->cacheDirectory());
    if (!checkBinding() || !openDatabases())
        return;
    createQueueAndMonitor();
    createDiagnostics();
    createProxyHandler();
    if (!openRegister())
        return;
    startEgais();
    if (!openPeripherals())
        return;
    if (!startShtrihm())
        return;
    addDiagnosticDevices();
    registerRoutes();
    if (!startServer())
        return;
    startMonitor();
    startWorkers();
    startTimers();
    finishStartup();
}

// Compares the running version with the stored current one. For example, a stored 1.2.0 and a
// running 1.3.0 store 1.3.0 and show the "updated" tray message; equal or older versions change
// nothing. Because the value is stored at once, the message appears only on the first start of a
// new version, even if the rest of start-up fails.
void Tallyra::bookkeepVersion()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QString running = QCoreApplication::applicationVersion();
    if (VersionNumber(running) > VersionNumber(tallyra->currentAppVersion())) {
        tallyra->setCurrentAppVersion(running);
        m_shell->showTrayMessage(QStringLiteral("Приложение обновлено"),
                                 QStringLiteral("Приложение успешно обновлено."));
    }
}

// Both the client id and the POS id must be set. If either is empty, start-up stops with an error.
bool Tallyra::checkBinding()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    if (tallyra->clientId().isEmpty() || tallyra->posId().isEmpty()) {
        tCritical() << "Нет привязки магазина и точки продаж!";
        startError(QStringLiteral("Ошибка"), QStringLiteral("Необходимо привязать приложение к точке продаж."));
        return false;
    }
    return true;
}

// LocalStore::open fills m_databases for the cache directory. On failure, failedPath names the
// store that could not be opened, and it goes into the error text.
bool Tallyra::openDatabases()
{
    const QString directory = Settings::instance().cache()->cacheDirectory();
    const LocalStore::OpenResult opened = LocalStore::open(directory, m_databases, this);
    if (!opened.ok) {
        startError(QStringLiteral("Ошибка БД"),
                   QStringLiteral("Не удаётся подключиться к БД \"%1\"").arg(opened.failedPath));
        return false;
    }
    return true;
}

// The event queue works on the opened databases; document pushers are installed for the queue
// store, and outcome events get their own pusher. The InetChecker is only created here so that the
// proxy handler and the diagnostics can hold it; it is configured and started in startMonitor,
// after the server listens.
void Tallyra::createQueueAndMonitor()
{
    m_eventQueue = new EventQueue(m_databases, this);
    m_eventQueue->setPassPause(Settings::instance().tallyra()->eventUploadPause());
    BackendPusher::installDocumentPushers(m_eventQueue, m_databases.dbQueue);
    m_eventQueue->setPusher(Event::OUTCOME, new OutcomesPusher(m_databases));
    m_inetChecker = new InetChecker(this);
    // First: whoever reacts to the monitor's signals reads the new state.
    connect(m_inetChecker, &InetChecker::inetConnected, &m_connectivity, &Connectivity::setOnline);
    connect(m_inetChecker, &InetChecker::inetDisconnected, &m_connectivity, &Connectivity::setOffline);
    // The monitor reports a newer version, and the shell offers the update.
    connect(m_inetChecker, &InetChecker::appNewVersion, m_shell, &DesktopShell::showAppUpdateMessage);
    TallyraSettings* tallyra = Settings::instance().tallyra();
    // When the stored last version is ahead of the running one (say 2.0 against 1.9), the update
    // action shows at once, without waiting for the monitor's first answer.
    if (VersionNumber(tallyra->lastAppVersion()) > VersionNumber(QCoreApplication::applicationVersion()))
        m_shell->showAppUpdateAction();
    tDebug() << "Использовать предварительные выпуски: " << yesNo(tallyra->unstable());
}

void Tallyra::createDiagnostics()
{
    m_diagnostics = new Diagnostics(this);
    // The integrity check reads whole files: it runs beside start-up, not in its way.
    m_diagnostics->expectDatabases(m_databases);
    // The checker gets no parent because it is moved to another thread. startWorkerThread arranges
    // its deletion when that thread finishes.
    auto* checker = new DatabaseChecker(m_databases);
    connect(checker, &DatabaseChecker::checked, m_diagnostics, &Diagnostics::setDatabaseCheck);
    QThread* checkThread = startWorkerThread(checker, QStringLiteral("database-check"));
    // The thread ends itself once the run is over.
    connect(checker, &DatabaseChecker::finished, checkThread, &QThread::quit, Qt::DirectConnection);
    // What start-up and the check read (whole database files among it) is freed by now:
    // the allocator gives it back instead of keeping it for an idle desk.
    connect(checkThread, &QThread::finished, this, [] { Platform::releaseFreeMemory(); });
    // Queued, so run() executes in checkThread's event loop rather than on this thread during
    // start-up.
    QMetaObject::invokeMethod(checker, &DatabaseChecker::run, Qt::QueuedConnection);
    // m_diagnosticSources keeps the sources that have no QObject parent, while Diagnostics
    // receives plain pointers. The queue, references and UTM sources are parented to this object
    // instead.
    m_diagnosticSources.emplace_back(new BackendLinkSource(m_inetChecker, &m_connectivity));
    m_diagnostics->addComponent(m_diagnosticSources.back().get());
    m_queueSource = new UploadQueueSource(m_eventQueue, m_databases.dbQueue, this);
    m_diagnostics->addComponent(m_queueSource);
    m_referencesSource = new ReferencesSource(m_databases.dbGoods, m_databases.dbRef, this);
    m_diagnostics->addComponent(m_referencesSource);
    // The UTM source is made this early so that openRegister and startEgais can connect their
    // signals to it. It is placed on the page later, in addDiagnosticDevices.
    m_utmSource = new UtmSource(this);
}

// Runs after the register and peripherals are open, so each source can be given the live handler,
// or nothing when a device is absent.
void Tallyra::addDiagnosticDevices()
{
    // In the order of the page: register, UTM, marking module, scale, display, payment terminal.
    // The marking module and the payment terminal take their places with sources of their own.
    m_diagnosticSources.emplace_back(new RegisterSource(m_crmHandler));
    m_diagnostics->addDevice(m_diagnosticSources.back().get());
    m_diagnostics->addDevice(m_utmSource);
    // The QPointer makes the status call return an empty string when the marking module was never
    // made or has already been deleted.
    m_diagnosticSources.emplace_back(new MarkingModuleSource(
        [module = QPointer<LMChZ>(m_lmchz)]() { return module ? module->lastStatus() : QString(); }));
    m_diagnostics->addDevice(m_diagnosticSources.back().get());

    // The handlers are stored as base pointers, so qobject_cast recovers the concrete type. When
    // there is no scale handler or no scale, the source still takes its place, with a null
    // activity, an empty identity and no worker.
    auto* scaleHandler = qobject_cast<ScaleHandler*>(m_scaleHandler);
    AbstractScale* scale = scaleHandler ? scaleHandler->scale() : nullptr;
    m_diagnosticSources.emplace_back(new PeripheralSource(
        QStringLiteral("scale"), QStringLiteral("Весы"), scale ? &scaleHandler->activity() : nullptr,
        scale ? scaleHandler->identity() : QJsonObject(), scale ? scaleHandler->worker() : nullptr));
    m_diagnostics->addDevice(m_diagnosticSources.back().get());

    auto* displayHandler = qobject_cast<CustomerDisplayHandler*>(m_displayHandler);
    AbstractCustomerDisplay* display = displayHandler ? displayHandler->display() : nullptr;
    m_diagnosticSources.emplace_back(new PeripheralSource(
        QStringLiteral("display"), QStringLiteral("Дисплей покупателя"),
        display ? &displayHandler->activity() : nullptr, display ? displayHandler->identity() : QJsonObject(),
        display ? displayHandler->worker() : nullptr));
    m_diagnostics->addDevice(m_diagnosticSources.back().get());

    // A running terminal reports itself (its calls, problems and last answers); without one, the page shows
    // what the settings say.
    auto* paycardHandler = qobject_cast<PaycardHandler*>(m_paycardHandler);
    // Only a handler that really holds a terminal gets the live source, with the acquiring setting
    // as its identity.
    if (paycardHandler && paycardHandler->terminal()) {
        m_diagnosticSources.emplace_back(new PaycardSource(
            paycardHandler,
            std::make_unique<PeripheralSource>(
                QStringLiteral("paycard"), QStringLiteral("Платёжный терминал"), &paycardHandler->activity(),
                QJsonObject{{QStringLiteral("acquiring"), Settings::instance().paycard()->acquiring()}},
                paycardHandler->terminal()->worker())));
    } else {
        m_diagnosticSources.emplace_back(new SettingsOnlySource(SettingsOnlySource::Device::PaymentTerminal));
    }
    m_diagnostics->addDevice(m_diagnosticSources.back().get());
}

// Writes the backend address and whether peer verification is off (VerifyNone) or on, for each
// component that talks to the backend.
void Tallyra::logBackendLines(const QUrl& url, const QSslConfiguration& configuration)
{
    tDebug() << "Адрес сервера: " << url.toString();
    tDebug() << "Проверка SSL сертификата: "
             << (configuration.peerVerifyMode() == QSslSocket::VerifyNone ? "отключена" : "включена");
}

// Configures the proxy from settings: timeout, excluded response headers, and the app server's SSL
// configuration and base URL, the same ones AppAPI uses.
void Tallyra::createProxyHandler()
{
    AppServerSettings* appServer = Settings::instance().appServer();
    ProxyServerSettings* proxy = Settings::instance().proxyServer();
    m_proxyHandler = new ProxyHandler(m_databases.dbSys);
    m_proxyHandler->setProxyTimeout(proxy->proxyTimeout());
    m_proxyHandler->setExcludedHeaders(proxy->excludedHeaders());
    m_proxyHandler->setSslConfiguration(appServer->sslConfiguration());
    m_proxyHandler->setBaseUrl(appServer->baseUrl());
    // A proxy timeout triggers an immediate connectivity check. It is queued so the check runs
    // after the proxy's emitting code has returned.
    connect(m_proxyHandler, &ProxyHandler::timeout, m_inetChecker, &InetChecker::check, Qt::QueuedConnection);
    tInfo() << "Создан обработчик proxy-запросов";
    logBackendLines(m_proxyHandler->baseUrl(), m_proxyHandler->sslConfiguration());
    tDebug() << "Proxy timeout: " << m_proxyHandler->proxyTimeout();
    tDebug() << "Исключены заголовки ответа от сервера: ("
             << m_proxyHandler->excludedHeaders().join(QStringLiteral(", ")) << ")";
}

// The register is opened by running CrmStartup::open in the worker's thread, limited to
// OpenTimeoutMs. The outcome lives in a shared_ptr because the lambda may still be running after
// this function returns on timeout.
bool Tallyra::openRegister()
{
    // The register is made, opened, called and closed in its own thread.
    auto* worker = new DeviceWorker(QStringLiteral("register"), this);
    auto outcome = std::make_shared<CrmStartup::Outcome>();
    const bool created = worker->create(
        [outcome] {
            *outcome = CrmStartup::open(nullptr);
            return outcome->crm;
        },
        CRMHandler::OpenTimeoutMs);
    // No register object, the worker idle and no failure reported: start-up goes on without a
    // register. The worker is dropped, and this function never sets m_registerWorker or
    // m_crmHandler, so later steps see them unset.
    if (!created && !worker->isBusy() && !outcome->failed) {
        delete worker;
        return true;
    }
    if (!created) {
        // A driver still opening after the limit cannot be told apart from a failed one.
        const CrmStartup::Outcome opened = worker->isBusy() ? CrmStartup::Outcome() : *outcome;
        if (opened.failed)
            startError(opened.errorTitle, opened.errorMessage);
        else
            startError(QStringLiteral("Ошибка подключения к ККТ"),
                       QStringLiteral("ККТ не ответила за %1 сек").arg(CRMHandler::OpenTimeoutMs / 1000));
        return false;
    }
    // On success the thread has finished, so copying the outcome no longer races with it.
    const CrmStartup::Outcome opened = *outcome;
    m_registerWorker = worker;
    m_crm = opened.crm;
    if (!opened.trayTitle.isEmpty())
        m_shell->showTrayMessage(opened.trayTitle, opened.trayMessage, opened.trayMsecs);
    // The marking module must exist before the handler is given its MarkingCheck, which reads
    // m_lmchz.
    createMarkingModule();

    // Made here, in the order of the start-up lines; the route table puts it first in the chain.
    if (Settings::instance().egais()->enabled()) {
        EgaisCrmHandler* egaisHandler = EgaisStartup::createCrmHandler(m_registerWorker, m_crm, &m_databases);
        connect(egaisHandler, &EgaisCrmHandler::utmConnectionSuccess, this, &Tallyra::utmConnectionSuccess);
        connect(egaisHandler, &EgaisCrmHandler::utmConnectionError, this, &Tallyra::utmConnectionError);
        connect(egaisHandler, &EgaisCrmHandler::utmConnectionSuccess, m_utmSource, &UtmSource::connectionSucceeded);
        connect(egaisHandler, &EgaisCrmHandler::utmConnectionError, m_utmSource, &UtmSource::connectionFailed);
        m_crmHandler = egaisHandler;
    } else {
        m_crmHandler = new CRMHandler(m_registerWorker, m_crm, &m_databases);
        tInfo() << "Создан обработчик запросов к ККМ";
    }
    // Operators come from the register settings and are passed to whichever handler was chosen
    // above.
    const QMap<QString, QString> operators = Settings::instance().crm()->operators();
    tDebug() << "Операторы ККМ " << operators;
    m_crmHandler->setOperators(operators);
    // The checks of the permissive-mode groups; without the local module they can still go to TS PIoT.
    m_crmHandler->setMarkingChecker(new MarkingCheck(m_lmchz, this));
    // The diagnostics page shows the register's state from its first load.
    m_crmHandler->probe();
    return true;
}

// Does nothing unless the local module is enabled in settings. Both paths end in a queued call to
// initLMChZ: on the first change of the API key, or right after started() when the key is already
// present.
void Tallyra::createMarkingModule()
{
    ChZSettings* chz = Settings::instance().chz();
    if (!chz->lmEnabled())
        return;
    m_lmchz = new LMChZ(this);
    connect(m_lmchz, &LMChZ::statusChanged, m_shell, &DesktopShell::updateLMChZStatus);
    if (chz->xApiKey().isEmpty()) {
        // The token usually comes later, with the environment document the proxy passes on.
        connect(chz, &ChZSettings::xAPIKeyChanged, this, &Tallyra::initLMChZ, Qt::QueuedConnection);
        tWarning() << "Инициализация модуля ЛМ ЧЗ невозможна - отсутствует токен ЦРПТ!";
        return;
    }
    tInfo() << "Инициализация модуля ЛМ ЧЗ.";
    // Asked once the server listens; its answers come later and never hold the start-up.
    connect(this, &Tallyra::started, this, &Tallyra::initLMChZ, Qt::QueuedConnection);
}

// Guards both late paths: the key may change after quit has begun, and m_lmchz stays null when the
// module is disabled.
void Tallyra::initLMChZ()
{
    if (m_lmchz && !m_quitting)
        m_lmchz->updateStatus();
}

// Each device has its own Outcome. The first failure shows its error and skips the devices after
// it. The payment terminal receives the register's worker, which stays null when start-up went on
// without a register.
bool Tallyra::openPeripherals()
{
    // The scale, the payment terminal, then the customer display.
    const DeviceStartup::Outcome scale = DeviceStartup::openScale(this);
    if (scale.failed) {
        startError(scale.errorTitle, scale.errorMessage);
        return false;
    }
    m_scaleHandler = scale.handler;
    const DeviceStartup::Outcome paycard = DeviceStartup::openPaycard(this, m_registerWorker);
    if (paycard.failed) {
        startError(paycard.errorTitle, paycard.errorMessage);
        return false;
    }
    m_paycardHandler = paycard.handler;
    const DeviceStartup::Outcome display = DeviceStartup::openCustomerDisplay(this);
    if (display.failed) {
        startError(display.errorTitle, display.errorMessage);
        return false;
    }
    m_displayHandler = display.handler;
    return true;
}

// Runs only when EGAIS is enabled. The relay reports connection and authorisation events both to
// this object (for tray and shell feedback) and to the UTM diagnostics source. m_egaisRunning
// records that the relay's thread was started.
void Tallyra::startEgais()
{
    if (!Settings::instance().egais()->enabled()) {
        tInfo() << "Модуль ЕГАИС отключён";
        return;
    }
    Egais* egais = EgaisStartup::createRelay();
    connect(egais, &Egais::utmConnectionSuccess, this, &Tallyra::utmConnectionSuccess);
    connect(egais, &Egais::utmConnectionError, this, &Tallyra::utmConnectionError);
    connect(egais, &Egais::authError, this, &Tallyra::utmAuthError);
    connect(egais, &Egais::utmConnectionSuccess, m_utmSource, &UtmSource::connectionSucceeded);
    connect(egais, &Egais::utmConnectionError, m_utmSource, &UtmSource::connectionFailed);
    connect(egais, &Egais::authError, m_utmSource, &UtmSource::authorisationFailed);
    connect(egais, &Egais::utmError, m_utmSource, &UtmSource::commandFailed);
    connect(egais, &Egais::loginFailed, m_utmSource, &UtmSource::loginFailed);
    connect(egais, &Egais::loggedIn, m_utmSource, &UtmSource::loggedIn);
    startWorkerThread(egais, QStringLiteral("egais"));
    // Runs in the relay's thread once its event loop is up; quitting the thread ends it.
    QMetaObject::invokeMethod(egais, &Egais::start, Qt::QueuedConnection);
    m_egaisRunning = true;
    AppServerSettings* appServer = Settings::instance().appServer();
    TallyraSettings* tallyra = Settings::instance().tallyra();
    tInfo() << "Запущен модуль ЕГАИС";
    logBackendLines(appServer->baseUrl(), appServer->sslConfiguration());
    tDebug() << "Логин: " << tallyra->login();
    tDebug() << "ЕГАИС Client ID: " << tallyra->clientId();
    // toInt() logs the POS id as a number; an id that does not parse as a number is logged as 0.
    tDebug() << "ЕГАИС Pos ID: " << tallyra->posId().toInt();
}

// A disabled exchange counts as success, but an enabled one whose file folder is missing stops
// start-up.
bool Tallyra::startShtrihm()
{
    ShtrihmSettings* settings = Settings::instance().shtrihm();
    if (!settings->shtrihmEnabled()) {
        tInfo() << "Модуль Штрих-М отключен.";
        return true;
    }
    if (!ShtrihmStartup::folderExists()) {
        tCritical() << "Расположение файлов Штрих-М не найдено: " << settings->path();
        startError(QStringLiteral("Ошибка инициализации Штрих-М"),
                   QStringLiteral("Расположение файлов Штрих-М не найдено"));
        return false;
    }
    m_shtrihm = ShtrihmStartup::createExchange();
    connect(m_shtrihm, &Shtrihm::authError, this, &Tallyra::shtrihmAuthError);
    connect(m_shtrihm, &Shtrihm::pushError, this, &Tallyra::shtrihmError);
    QThread* thread = startWorkerThread(m_shtrihm, QStringLiteral("shtrihm"));
    // Clears the pointer once the thread ends, after which its worker is deleted, so
    // updateReferences stops queuing calls to it.
    connect(thread, &QThread::finished, this, [this] { m_shtrihm = nullptr; });
    QMetaObject::invokeMethod(m_shtrihm, &Shtrihm::start, Qt::QueuedConnection);
    m_shtrihmRunning = true;
    // A repeating pull is set up only when auto-pull is on and the delay is positive. With a delay
    // of 0, only the first push and pull below happen.
    if (settings->pullAuto() && settings->pullDelay() > 0)
        connect(startTimer(settings->pullDelay()), &QTimer::timeout, m_shtrihm, &Shtrihm::pull);
    // The first exchange a minute after start, like the first refresh of the references.
    auto* first = new QTimer(this);
    first->setSingleShot(true);
    connect(first, &QTimer::timeout, m_shtrihm, &Shtrihm::push);
    connect(first, &QTimer::timeout, m_shtrihm, &Shtrihm::pull);
    first->start(FirstRefreshDelayMs);
    // Kept (not deleted after it fires) so that quitting stops it with the other timers.
    m_timers << first;
    return true;
}

// RouteContext bundles the components the routes need. Any member not created on the way here,
// such as an absent register handler, is passed on as it stands.
void Tallyra::registerRoutes()
{
    RouteContext context;
    context.app = this;
    context.databases = &m_databases;
    context.queue = m_eventQueue;
    context.proxy = m_proxyHandler;
    context.registerHandler = m_crmHandler;
    context.scaleHandler = m_scaleHandler;
    context.paycardHandler = m_paycardHandler;
    context.displayHandler = m_displayHandler;
    context.connectivity = &m_connectivity;
    context.monitor = m_inetChecker;
    context.diagnostics = m_diagnostics;
    context.diagnosticsQueue = m_queueSource;
    Routes::registerAll(&m_server, context);
    // Picks up the CacheHandler that registerAll may have parented to the server. It stays null
    // when none exists, and startTimers then skips the preload timer.
    m_cacheHandler = m_server.findChild<CacheHandler*>(QString(), Qt::FindDirectChildrenOnly);
}

// Applies connection limits and timeouts before listening. Any listen failure goes to
// handlePortInUse, and start() stops there.
bool Tallyra::startServer()
{
    HttpServerSettings* settings = Settings::instance().httpServer();
    m_server.setMaxConnections(settings->maxTcpConnections());
    m_server.setReadWriteTimeout(settings->tcpReadWriteTime());
    m_server.setMaxExecutionTime(settings->maxExecutionTime());

    const QString address = settings->address();
    const int port = settings->port();
    if (!m_server.listen(settings->hostAddress(), static_cast<quint16>(port))) {
        handlePortInUse(address, port);
        return false;
    }
    tInfo() << "Запущен HTTP сервер по адресу: " << address << ":" << port;
    tInfo() << "Максимальное время обмена данными по TCP: " << m_server.readWriteTimeout() << " msec";
    tInfo() << "Максимальное количество одновременных соединений: " << m_server.maxConnections();
    tInfo() << "Максимальное время работы обработчика: " << m_server.maxExecutionTime() << " msec";
    return true;
}

// Asks whoever holds the port what it is. If it is this system, this instance exits with code 0
// after PortInUseQuitDelayMs and shows no error. Any other answer, or none, shows a start error,
// and the process keeps running.
void Tallyra::handlePortInUse(const QString& address, int port)
{
    tCritical() << "Не удаётся запустить HTTP сервер по адресу: " << address << ":" << port;
    switch (StartupProbe::probe(address, port)) {
    case StartupProbe::ThisSystem:
        tInfo() << "Приложение уже запущено";
        QTimer::singleShot(PortInUseQuitDelayMs, this, [] { QCoreApplication::exit(0); });
        return;
    case StartupProbe::OtherHttpServer:
        tWarning() << "Порт занят другим HTTP сервером";
        break;
    case StartupProbe::NoAnswer:
        tWarning() << "Порт занят";
        break;
    }
    m_shell->showStartError(QStringLiteral("Ошибка запуска HTTP сервера"),
                            QStringLiteral("Не удаётся запустить HTTP сервер по адресу: %1:%2").arg(address).arg(port));
}

// The check URL keeps the base URL's scheme and host but replaces its path with ConfigPath. The
// shell's connectivity indicators are connected only now, after the Connectivity connections from
// createQueueAndMonitor, so Connectivity is updated before the shell reacts.
void Tallyra::startMonitor()
{
    tInfo() << "Запускаю модуль проверки соединения с интернетом";
    AppServerSettings* appServer = Settings::instance().appServer();
    CacheSettings* cache = Settings::instance().cache();
    QUrl url = appServer->baseUrl();
    url.setPath(QString::fromLatin1(InetChecker::ConfigPath));
    m_inetChecker->setUrl(url);
    m_inetChecker->setSslConfiguration(appServer->sslConfiguration());
    m_inetChecker->setTimeout(cache->inetCheckTimeout());
    m_inetChecker->setInterval(cache->inetCheckTime());
    m_inetChecker->setRetryCount(cache->inetCheckRetryCount());
    connect(m_inetChecker, &InetChecker::inetConnected, m_shell, &DesktopShell::inetConnected);
    connect(m_inetChecker, &InetChecker::inetDisconnected, m_shell, &DesktopShell::inetDisconnected);
    m_inetChecker->start();
    tInfo() << "Запущен модуль проверки соединения с интернетом";
    logBackendLines(url, appServer->sslConfiguration());
    tDebug() << "Timeout проверки: " << m_inetChecker->timeout() << " msec";
    tDebug() << "Периодичность проверки: " << m_inetChecker->interval() << " msec";
    tDebug() << "Кол-во проверок: " << m_inetChecker->retryCount();
}

// moveToThread refuses objects that have a parent, so every worker passed here is created without
// one. When the thread finishes, the worker is deleted. The thread itself belongs to this object
// and is listed for stopWorkerThreads and joinWorkerThreads.
QThread* Tallyra::startWorkerThread(QObject* worker, const QString& name)
{
    auto* thread = new QThread(this);
    thread->setObjectName(name);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    m_workerThreads << thread;
    return thread;
}

// The goods, editnull and outcomelist updaters are created only when enabled, and they get a
// repeating timer only when their delay is positive. The client list updater always runs, on its
// fixed RefreshIntervalMs. Disabled updaters leave their members null, and later code checks for
// that.
void Tallyra::startReferenceUpdaters()
{
    ReferencesSettings* references = Settings::instance().references();
    if (references->goodsUpdaterEnabled()) {
        m_goodsUpdater = new GoodsUpdater(m_databases.dbGoods);
        startWorkerThread(m_goodsUpdater, QStringLiteral("goods"));
        connect(m_goodsUpdater, &GoodsUpdater::startUpdate, m_shell, &DesktopShell::goodsUpdateInProgress);
        connect(m_goodsUpdater, &GoodsUpdater::startUpdate, m_shell, &DesktopShell::disableReferencesUpdate);
        connect(m_goodsUpdater, &GoodsUpdater::finishUpdate, this, &Tallyra::goodsUpdated);
        if (references->goodsUpdateDelay() > 0)
            connect(startTimer(references->goodsUpdateDelay()), &QTimer::timeout, m_goodsUpdater,
                    &GoodsUpdater::update);
        tInfo() << "Запущен модуль обновления справочников товаров";
    } else {
        tInfo() << "Модуль обновления справочников товаров отключён";
    }

    m_clientListUpdater = new ClientListUpdater(m_databases.dbRef);
    startWorkerThread(m_clientListUpdater, QStringLiteral("clients"));
    connect(startTimer(ClientListUpdater::RefreshIntervalMs), &QTimer::timeout, m_clientListUpdater,
            &ClientListUpdater::update);
    tInfo() << "Запущен модуль обновления списка клиентов";

    const int editnullDelay = references->editnullUpdateDelay();
    if (references->editnullUpdaterEnabled()) {
        m_editnullUpdater = new EditnullUpdater(m_databases);
        startWorkerThread(m_editnullUpdater, QStringLiteral("editnull"));
        if (editnullDelay > 0)
            connect(startTimer(editnullDelay), &QTimer::timeout, m_editnullUpdater, &EditnullUpdater::update);
        tInfo() << "Запущен модуль обновления списка категорий расходов";
    } else {
        tInfo() << "Модуль обновления списка категорий расходов отключён";
    }

    if (references->outcomelistUpdaterEnabled()) {
        m_outcomelistUpdater = new OutcomelistUpdater(m_databases.dbRef);
        startWorkerThread(m_outcomelistUpdater, QStringLiteral("outcomelist"));
        if (editnullDelay > 0)
            connect(startTimer(editnullDelay), &QTimer::timeout, m_outcomelistUpdater, &OutcomelistUpdater::update);
        tInfo() << "Запущен модуль обновления продаж за последние 2 месяца";
    } else {
        tInfo() << "Модуль обновления продаж за последние 2 месяца отключён";
    }
}

// After the reference updaters, this starts the static file updater (run on every reconnect) and
// the fail monitor, which scans on its own interval.
void Tallyra::startWorkers()
{
    startReferenceUpdaters();

    m_staticUpdater = new StaticUpdater;
    startWorkerThread(m_staticUpdater, QStringLiteral("static"));
    // Queued by the thread boundary: the update never runs inside the monitor's emit.
    connect(m_inetChecker, &InetChecker::inetConnected, m_staticUpdater, &StaticUpdater::update);
    tInfo() << "Запущен модуль обновления файлов статики";

    m_failMonitor = new FailMonitorService(m_eventQueue, m_databases, this);
    m_failMonitor->start(FailMonitorService::ScanIntervalMs);

    // A one-shot first refresh for the static, client list and the enabled editnull and
    // outcomelist updaters; goods relies on its own timer. Unlike the first Shtrihm timer, this
    // one deletes itself after firing and is not in m_timers.
    auto* firstRefresh = new QTimer(this);
    firstRefresh->setSingleShot(true);
    connect(firstRefresh, &QTimer::timeout, m_staticUpdater, &StaticUpdater::update);
    connect(firstRefresh, &QTimer::timeout, m_clientListUpdater, &ClientListUpdater::update);
    if (m_editnullUpdater)
        connect(firstRefresh, &QTimer::timeout, m_editnullUpdater, &EditnullUpdater::update);
    if (m_outcomelistUpdater)
        connect(firstRefresh, &QTimer::timeout, m_outcomelistUpdater, &OutcomelistUpdater::update);
    connect(firstRefresh, &QTimer::timeout, firstRefresh, &QObject::deleteLater);
    firstRefresh->start(FirstRefreshDelayMs);
    // Disabled updaters are passed as null, so the references source sees only the ones that
    // exist.
    m_referencesSource->setUpdaters(m_goodsUpdater, m_clientListUpdater, m_outcomelistUpdater, m_editnullUpdater);
}

// Returns a repeating timer, already started, that belongs to this object. It is listed in
// m_timers so that quit() stops it with the rest.
QTimer* Tallyra::startTimer(int intervalMs)
{
    auto* timer = new QTimer(this);
    timer->start(intervalMs);
    m_timers << timer;
    return timer;
}

// Events upload on a fixed interval and, in addition, as soon as the monitor reports a connection.
// The preload timer exists only when routes provided a CacheHandler.
void Tallyra::startTimers()
{
    connect(startTimer(EventUploadIntervalMs), &QTimer::timeout, m_eventQueue, &EventQueue::upload);
    connect(m_inetChecker, &InetChecker::inetConnected, m_eventQueue, &EventQueue::upload, Qt::QueuedConnection);
    if (m_cacheHandler) {
        connect(startTimer(PreloadIntervalMs), &QTimer::timeout, m_cacheHandler,
                static_cast<void (CacheHandler::*)()>(&CacheHandler::preload));
    }
}

// The running version is stored as both last and current and flushed with sync(), which the next
// start's bookkeepVersion and update check read. m_started is set before started() is emitted.
// check() asks the monitor at once instead of waiting for its first interval.
void Tallyra::finishStartup()
{
    m_shell->showAllActions();
    m_shell->showLauncher();
    if (QCoreApplication::arguments().contains(QStringLiteral("--show-help")))
        openHelp();

    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QString running = QCoreApplication::applicationVersion();
    tallyra->setLastAppVersion(running);
    tallyra->setCurrentAppVersion(running);
    tallyra->sync();
    m_started = true;
    m_inetChecker->check();
    emit started();
}

// Every start-up failure goes through here, so all such errors appear the same way in the shell.
void Tallyra::startError(const QString& title, const QString& message)
{
    m_shell->showStartError(title, message);
}

// Does not wait for the threads: it only requests interruption and ends their event loops.
// joinWorkerThreads does the waiting.
void Tallyra::stopWorkerThreads()
{
    for (QThread* thread : qAsConst(m_workerThreads)) {
        // Workers end their current unit of work (a page, a file) instead of the whole run.
        thread->requestInterruption();
        thread->quit();
    }
}

// Waits for each thread for up to ThreadJoinTimeoutMs and logs the name of any thread still
// running, then moves on to the next.
void Tallyra::joinWorkerThreads()
{
    for (QThread* thread : qAsConst(m_workerThreads)) {
        if (!thread->wait(ThreadJoinTimeoutMs))
            tWarning() << "Поток " << thread->objectName() << " не завершился за " << ThreadJoinTimeoutMs << " msec";
    }
}

// Runs at most once: later calls (for example, from restart after an update) only log. The
// register is closed through its worker with the query timeout, and the result is ignored. Timers
// stop before the event queue, so no upload is triggered during teardown. Threads are only asked
// to stop here; the destructor joins them.
void Tallyra::quit()
{
    if (m_quitting) {
        tDebug() << "Выход уже выполняется";
        return;
    }
    m_quitting = true;
    m_shell->disconnectAppUpdate();
    m_shell->hideWorkActions();
    m_shell->hideLauncher();
    if (m_registerWorker)
        // In the register's thread; a register still at work closes when its thread ends.
        m_registerWorker->call<AbstractCRM>(
            QStringLiteral("close"), CRMHandler::QueryTimeoutMs,
            [](AbstractCRM* crm) {
                if (crm)
                    crm->close();
                return 0;
            },
            this, [](DeviceWorker::Outcome, int) {});
    for (QTimer* timer : qAsConst(m_timers))
        timer->stop();
    if (m_eventQueue)
        m_eventQueue->stop();
    stopWorkerThreads();
    if (m_failMonitor)
        m_failMonitor->stop(ThreadJoinTimeoutMs);
    LocalStore::close(m_databases);
    m_server.close();
    Settings::instance().pos()->setLastSession(QString());
    tInfo() << "Выход из приложения";
    QCoreApplication::quit();
}

// The arguments are read before quit(). QCoreApplication::quit only asks the event loop to exit
// once control returns to it, so the detached copy still starts from this call.
void Tallyra::restart()
{
    tInfo() << "Перезапуск приложения";
    const QStringList arguments = restartArguments(QCoreApplication::arguments());
    tDebug() << "Аргументы: (" << arguments.join(QStringLiteral(", ")) << ")";
    quit();
    QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

// Drops the program path, because startDetached takes the program separately, and the first
// "--show-help", so the new process does not reopen help. For example, [path, "--show-help", "-x"]
// becomes ["-x"].
QStringList Tallyra::restartArguments(QStringList arguments)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    arguments.removeOne(QStringLiteral("--show-help"));
    return arguments;
}

// Clears the restart flag so that a rejected dialog changes nothing; accepting it still restarts
// through settingsDialogAccepted. An index of -1 is passed as is.
void Tallyra::openSettings()
{
    m_restartOnSettingsClose = false;
    if (m_shell->openSettingsDialog(-1))
        tInfo() << "Открыто окно настроек";
}

// If the dialog cannot be opened, the restart happens at once.
void Tallyra::openSettingsRestart(int index)
{
    // Closing the dialog in any way starts the system afresh with what it stored.
    m_restartOnSettingsClose = true;
    tInfo() << "Открыто окно настроек с перезапуском приложения";
    if (!m_shell->openSettingsDialog(index))
        restart();
}

void Tallyra::openSettingsRestart()
{
    openSettingsRestart(-1);
}

// Opens the local start page through the shell and logs whether that succeeded.
void Tallyra::openBrowser()
{
    const QUrl url = LocalPages::startPage();
    if (m_shell->openUrl(url))
        tDebug() << "Открыт браузер " << url.toString();
    else
        tCritical() << "Не удаётся открыть браузер " << url.toString();
}

// The help URL comes from the app server settings.
void Tallyra::openHelp()
{
    const QUrl url(Settings::instance().appServer()->helpUrl());
    if (m_shell->openUrl(url))
        tInfo() << "Открыто окно справки в браузере";
    else
        tCritical() << "Не удаётся открыть справку в браузере " << url.toString();
}

// Hands the request to the platform layer's remote help launcher.
void Tallyra::runLiteManager()
{
    Platform::startRemoteHelp();
}

// Tells the user through a tray message that another instance was started, and shows the launcher.
void Tallyra::showStartupNotice()
{
    tWarning() << "Запущен второй экземпляр приложения";
    m_shell->showTrayMessage(QStringLiteral("Запущен второй экземпляр приложения"),
                             QStringLiteral("Приложение Велтис.маркет работает в штатном режиме."));
    m_shell->showLauncher();
}

// Opens the local diagnostics page that the Diagnostics sources feed.
void Tallyra::openDiagnostics()
{
    const QUrl url = LocalPages::diagnostics();
    if (m_shell->openUrl(url))
        tDebug() << "Открыта страница диагностики " << url.toString();
    else
        tCritical() << "Не удаётся открыть страницу диагностики " << url.toString();
}

// Hides the work actions and the launcher, then starts the update with the stored installer URL
// and its SHA-256. The result comes back through the shell signals wired in the constructor:
// cancelled or failed restarts, finished quits.
void Tallyra::runAppUpdate()
{
    m_shell->disconnectAppUpdate();
    tInfo() << "Запускаю обновление приложения";
    m_shell->hideWorkActions();
    m_shell->hideLauncher();
    TallyraSettings* tallyra = Settings::instance().tallyra();
    if (!m_shell->startAppUpdate(QUrl(tallyra->lastAppInstallerUrl()), tallyra->lastAppInstallerSha256()))
        tWarning() << "Обновление приложения возможно только с графическим интерфейсом";
}

// Does nothing once quitting has begun. Each updater is started only when it exists; goods also
// needs its setting to still be enabled.
void Tallyra::updateReferences()
{
    tDebug() << "Выполняю принудительное обновление справочников";
    if (m_quitting)
        return;
    // The updaters in threads of their own run there; this only starts them.
    if (m_goodsUpdater && Settings::instance().references()->goodsUpdaterEnabled())
        m_goodsUpdater->update();
    // Queued into its thread, where its requests wait.
    if (m_editnullUpdater)
        QMetaObject::invokeMethod(m_editnullUpdater, &EditnullUpdater::update, Qt::QueuedConnection);
    PosSettings* pos = Settings::instance().pos();
    const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
    if (m_outcomelistUpdater && pos->lastUpdateOutcomes() < now)
        m_outcomelistUpdater->update();
    if (m_clientListUpdater && pos->lastUpdateClients() < now)
        m_clientListUpdater->update();
    // Queued into the exchange's thread, where both run.
    if (m_shtrihm && Settings::instance().shtrihm()->shtrihmEnabled()) {
        QMetaObject::invokeMethod(m_shtrihm, &Shtrihm::push, Qt::QueuedConnection);
        QMetaObject::invokeMethod(m_shtrihm, &Shtrihm::pull, Qt::QueuedConnection);
    }
}

// Re-enables the update action. Without a last session, the shell gets a null time. Otherwise the
// stored value is read as seconds since the epoch (for example, "60" is one minute after it), and
// an empty value also gives a null time.
void Tallyra::goodsUpdated()
{
    m_shell->enableReferencesUpdate();
    PosSettings* pos = Settings::instance().pos();
    if (pos->lastSession().isEmpty()) {
        m_shell->setGoodsLastUpdate(QDateTime());
        tDebug() << "[3] lastUpdate = " << 0;
        return;
    }
    const QString lastUpdateGoods = pos->lastUpdateGoods();
    tDebug() << "lus =" << lastUpdateGoods;
    const QDateTime lastUpdate =
        lastUpdateGoods.isEmpty() ? QDateTime() : QDateTime::fromSecsSinceEpoch(lastUpdateGoods.toLongLong());
    m_shell->setGoodsLastUpdate(lastUpdate);
    tDebug() << "[2] lastUpdate = " << lastUpdate.toString(Qt::ISODate);
}

// Forwards UTM connection loss from either the relay or the EGAIS register handler to the shell.
void Tallyra::utmConnectionError()
{
    m_shell->egaisConnectionError();
}

// Forwards a restored UTM connection from either source to the shell.
void Tallyra::utmConnectionSuccess()
{
    m_shell->egaisConnectionSuccess();
}

// Authorisation failures from the relay become a tray message asking for the new password.
void Tallyra::utmAuthError()
{
    m_shell->showTrayMessage(QStringLiteral("Ошибка авторизации"),
                             QStringLiteral("Внимание! Вы сменили пароль в Велтис.маркет. Для корректной работы с "
                                            "ЕГАИС укажите новый пароль в приложении."));
}

// The same tray message as for EGAIS, for the Shtrihm exchange.
void Tallyra::shtrihmAuthError()
{
    m_shell->showTrayMessage(QStringLiteral("Ошибка авторизации"),
                             QStringLiteral("Внимание! Вы сменили пароль в Велтис.маркет. Для корректной работы с "
                                            "Штрих-М укажите новый пароль в приложении."));
}

// An empty message from the exchange is replaced with a generic synchronisation text.
void Tallyra::shtrihmError(const QString& msg)
{
    m_shell->showTrayMessage(QStringLiteral("Ошибка синхронизации"),
                             msg.isEmpty() ? QStringLiteral("При синхронизации продаж с Велтис.маркет обнаружен сбой, "
                                                            "проверьте соединение с интернет.")
                                           : msg);
}

// Stores EGAIS as disabled and syncs the setting. startEgais and openRegister read this setting
// only at start-up, so it takes effect on the next start.
void Tallyra::disableEgais()
{
    EgaisSettings* egais = Settings::instance().egais();
    egais->setEnabled(false);
    egais->sync();
}
