#include "Tallyra.h"

#include "DesktopShell.h"
#include "EventQueue.h"
#include "LocalStore.h"
#include "Log.h"
#include "Middleware.h"
#include "Settings.h"
#include "StartupProbe.h"
#include "VersionNumber.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "Platform.h"

Tallyra::Tallyra(DesktopShell* shell, QObject* parent) : QObject(parent), m_shell(shell)
{
    connect(m_shell, &DesktopShell::quitRequested, this, &Tallyra::quit);
    connect(m_shell, &DesktopShell::settingsRequested, this,
            static_cast<void (Tallyra::*)()>(&Tallyra::openSettingsRestart));
}

Tallyra::~Tallyra() = default;

void Tallyra::start()
{
    bookkeepVersion();
    Settings::instance().cache()->setPath(Settings::instance().cache()->cacheDirectory());
    if (!checkBinding())
        return;
    if (!openDatabases())
        return;
    createEventQueue();
    registerMiddleware();
    if (!startServer())
        return;
    finishStartup();
}

void Tallyra::bookkeepVersion()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QString running = QCoreApplication::applicationVersion();
    if (VersionNumber(running) > VersionNumber(tallyra->currentAppVersion())) {
        tallyra->setCurrentAppVersion(running);
        m_shell->showTrayMessage(QStringLiteral("Приложение обновлено"), QStringLiteral("Приложение успешно обновлено."));
    }
}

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

bool Tallyra::openDatabases()
{
    const QString directory = Settings::instance().cache()->cacheDirectory();
    const LocalStore::OpenResult opened = LocalStore::open(directory, m_databases, this);
    if (!opened.ok) {
        startError(QStringLiteral("Ошибка БД"), QStringLiteral("Не удаётся подключиться к БД \"%1\"").arg(opened.failedPath));
        return false;
    }
    return true;
}

void Tallyra::createEventQueue()
{
    m_eventQueue = new EventQueue(m_databases, this);
    tDebug() << "Использовать предварительные выпуски: "
             << (Settings::instance().tallyra()->unstable() ? QStringLiteral("Да") : QStringLiteral("Нет"));
}

void Tallyra::registerMiddleware()
{
    m_server.addMiddleware(new CookieDomainMiddleware);
    m_server.addMiddleware(new ClientPosIdUpdateMiddleware);
}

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

void Tallyra::finishStartup()
{
    m_uploadTimer = new QTimer(this);
    m_uploadTimer->setInterval(EventUploadIntervalMs);
    connect(m_uploadTimer, &QTimer::timeout, m_eventQueue, &EventQueue::upload);
    m_uploadTimer->start();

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
    emit started();
}

void Tallyra::startError(const QString& title, const QString& message)
{
    m_shell->showStartError(title, message);
}

void Tallyra::quit()
{
    if (m_quitting) {
        tDebug() << "Выход уже выполняется";
        return;
    }
    m_quitting = true;
    m_shell->hideWorkActions();
    if (m_eventQueue)
        m_eventQueue->stop();
    if (m_uploadTimer)
        m_uploadTimer->stop();
    LocalStore::close(m_databases);
    m_server.close();
    Settings::instance().pos()->setLastSession(QString());
    tInfo() << "Выход из приложения";
    QCoreApplication::quit();
}

void Tallyra::restart()
{
    tInfo() << "Перезапуск приложения";
    const QStringList arguments = restartArguments(QCoreApplication::arguments());
    tDebug() << "Аргументы: (" << arguments.join(QStringLiteral(", ")) << ")";
    quit();
    QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

QStringList Tallyra::restartArguments(QStringList arguments)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    arguments.removeOne(QStringLiteral("--show-help"));
    return arguments;
}

void Tallyra::openSettings()
{
    // The settings dialog joins with the desktop shell.
    tInfo() << "Открыто окно настроек";
}

void Tallyra::openSettingsRestart(int index)
{
    Q_UNUSED(index)
    tInfo() << "Открыто окно настроек с перезапуском приложения";
    restart();
}

void Tallyra::openSettingsRestart()
{
    openSettingsRestart(-1);
}

void Tallyra::openBrowser()
{
    HttpServerSettings* server = Settings::instance().httpServer();
    const QString address = server->address();
    QUrl url(Settings::instance().appServer()->startPageUrl(Settings::instance().tallyra()->posId()));
    url.setScheme(QStringLiteral("http"));
    url.setHost(address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address);
    url.setPort(server->port());
    if (m_shell->openUrl(url))
        tDebug() << "Открыт браузер " << url.toString();
    else
        tCritical() << "Не удаётся открыть браузер " << url.toString();
}

void Tallyra::openHelp()
{
    const QUrl url(Settings::instance().appServer()->helpUrl());
    if (m_shell->openUrl(url))
        tInfo() << "Открыто окно справки в браузере";
    else
        tCritical() << "Не удаётся открыть справку в браузере " << url.toString();
}

void Tallyra::runLiteManager()
{
    Platform::startRemoteHelp();
}

void Tallyra::showStartupNotice()
{
    tWarning() << "Запущен второй экземпляр приложения";
    m_shell->showTrayMessage(QStringLiteral("Запущен второй экземпляр приложения"),
                             QStringLiteral("Приложение Велтис.маркет работает в штатном режиме."));
    m_shell->showLauncher();
}

void Tallyra::runAppUpdate()
{
    tInfo() << "Запускаю обновление приложения";
}

void Tallyra::updateReferences()
{
    tDebug() << "Выполняю принудительное обновление справочников";
}

void Tallyra::disableEgais()
{
    EgaisSettings* egais = Settings::instance().egais();
    egais->setEnabled(false);
    egais->sync();
}
