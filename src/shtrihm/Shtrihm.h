#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class BackendClient;
class QTimer;

// The bridge between the Shtrih-M cash software's exchange folder and the
// backend. A push moves the new report files (".rep") out of the folder into a
// temporary folder of ours, raises the transactions flag file and uploads every
// file waiting there; a pull downloads the settings file into the folder and
// raises the settings flag file. Each run logs in afresh.
//
// It lives in a thread of its own; push() and pull() come from its own timer
// or as queued calls. Waits run nested event loops, so a second call may
// arrive while a run waits: the running guards make it log and return. Every
// wait has a limit, and the long pauses end at once when the thread is told to
// quit (requestInterruption() and quit()).
//
// Usage (the application object):
//     auto* exchange = new Shtrihm;        // no parent: it moves to its thread
//     exchange->setBaseUrl(...); ...       // every setter before the thread starts
//     exchange->moveToThread(thread);
//     connect(thread, &QThread::started, exchange, &Shtrihm::start);
class Shtrihm final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Shtrihm)

public:
    static constexpr int DefaultPushIntervalMs = 600000;
    // The pause before the one retry on a file the cash software still holds.
    static constexpr int LockedFileRetryMs = 60000;
    // The delimiter lines of the upload body add two hyphens to it.
    static constexpr const char* Boundary = "------------------------9b4cade204ba50fa";
    static constexpr int StopErrorCode = 301;

    explicit Shtrihm(QObject* parent = nullptr);

    void setBaseUrl(const QUrl& url) { m_baseUrl = url; }
    void setLogin(const QString& login) { m_login = login; }
    void setPassword(const QString& password) { m_password = password; }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_sslConfiguration = configuration; }
    void setClientId(const QString& clientId) { m_clientId = clientId; }
    void setPosId(int posId) { m_posId = posId; }
    void setPushInterval(int ms) { m_pushIntervalMs = ms; }
    void setDataPathTemplate(const QString& pathTemplate) { m_dataPathTemplate = pathTemplate; }
    void setFolder(const QFileInfo& folder) { m_folder = folder; }
    void setTemporaryFolder(const QFileInfo& folder) { m_temporaryFolder = folder; }
    void setPullFilename(const QString& name) { m_pullFilename = name; }
    void setPullFlagFilename(const QString& name) { m_pullFlagFilename = name; }
    void setPushFlagFilename(const QString& name) { m_pushFlagFilename = name; }
    void setLockedFileRetry(int ms) { m_lockedFileRetryMs = ms; }
    // The limit of each backend call; 0 or less: "proxy_timeout".
    void setTimeout(int ms) { m_timeoutMs = ms; }

    QUrl dataUrl() const { return dataUrlFrom(m_baseUrl, m_dataPathTemplate, m_clientId, m_posId); }
    bool isStopped() const { return m_stopped; }
    QString lastErrorMessage() const { return m_lastErrorMessage; }
    bool isPushRunning() const { return m_pushRunning; }
    bool isPullRunning() const { return m_pullRunning; }

    // The base URL whose path is the template with "{client}" and "{pos}" filled in.
    static QUrl dataUrlFrom(const QUrl& baseUrl, QString pathTemplate, const QString& clientId, int posId);
    // The upload body of one file, LF line ends.
    static QByteArray uploadBody(const QString& fileName, const QByteArray& data);
    // The message of a 500 answer that carries "error_code" 301, or a null string.
    static QString stopMessage(int status, const QByteArray& body);

signals:
    void authError();
    void pushError(const QString& message);

public slots:
    void start();
    void push();
    void pull();

private:
    QString loginSession();
    void collectReports();
    bool moveReport(const QString& source, const QString& destination);
    void raiseFlag(const QString& name, const QString& existsText, const QString& createText) const;
    void uploadFile(const QFileInfo& file, const QString& session);
    // The whole file into `data`; false (logged) when it cannot be read, and the file then stays.
    static bool readWaitingFile(const QString& path, QByteArray* data);
    // Writes the settings file whole or not at all; false (logged) when it failed.
    static bool writeSettingsFile(const QString& target, const QByteArray& content);
    bool replaceSettingsFile(const QString& target);
    // The regular files of a folder, hidden ones included, no symbolic links, by name regardless of case.
    static QFileInfoList filesOf(const QFileInfo& folder);
    bool isStopping() const;
    BackendClient* client();

    QUrl m_baseUrl;
    QString m_login;
    QString m_password;
    QSslConfiguration m_sslConfiguration;
    QString m_clientId;
    int m_posId = 0;
    int m_pushIntervalMs = DefaultPushIntervalMs;
    QString m_dataPathTemplate = QStringLiteral("/{client}/dktapp/shtrihm/{pos}/data");
    QFileInfo m_folder;
    QFileInfo m_temporaryFolder;
    bool m_stopped = false;
    QString m_lastErrorMessage;
    QString m_pullFilename = QStringLiteral("settings.spr");
    QString m_pullFlagFilename = QStringLiteral("settingsflag.flz");
    QString m_pushFlagFilename = QStringLiteral("transactionsflag.flz");
    bool m_pullRunning = false;
    bool m_pushRunning = false;

    int m_lockedFileRetryMs = LockedFileRetryMs;
    int m_timeoutMs = 0;
    bool m_moveFailed = false;
    BackendClient* m_client = nullptr;
    QTimer* m_timer = nullptr;
};
