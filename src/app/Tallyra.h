#pragma once

#include "DatabaseSet.h"
#include "HttpServer.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class DesktopShell;
class EventQueue;
class QTimer;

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

    Tallyra(DesktopShell* shell, QObject* parent = nullptr);
    ~Tallyra() override;

    // The start-up routine; runs once, right after construction.
    void start();

    // The command line for the new process of a restart: without the program
    // itself and without one "--show-help".
    static QStringList restartArguments(QStringList arguments);

    HttpServer& server() { return m_server; }
    const DatabaseSet& databases() const { return m_databases; }
    EventQueue* eventQueue() const { return m_eventQueue; }
    bool isStarted() const { return m_started; }
    bool isQuitting() const { return m_quitting; }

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
    void disableEgais();

signals:
    // Emitted once the server listens and the routine ran to its end.
    void started();

private:
    // Each returns false when start-up must stop there.
    void bookkeepVersion();
    bool checkBinding();
    bool openDatabases();
    void createEventQueue();
    void registerMiddleware();
    bool startServer();
    void handlePortInUse(const QString& address, int port);
    void finishStartup();

    // The start error dialog: rejection quits, acceptance opens the settings and restarts.
    void startError(const QString& title, const QString& message);

    DesktopShell* m_shell = nullptr;
    HttpServer m_server;
    DatabaseSet m_databases;
    EventQueue* m_eventQueue = nullptr;
    QTimer* m_uploadTimer = nullptr;
    bool m_started = false;
    bool m_quitting = false;
};
