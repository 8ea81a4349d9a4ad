#pragma once

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <functional>

class BackendClient;
class BackendExchange;
class QNetworkRequest;
class QProgressDialog;

// Downloads the installer of a new version into the temporary folder with a
// progress dialog, then starts it detached with the installation folder and
// tells the application to quit, so the installer can replace the files.
//
// An installer is code that runs with the cashier's rights: it is taken only
// over HTTPS with the peer verified (whatever the backend's own TLS setting
// says), only when the download is whole (a 2xx status, a body of the announced
// length, not a text or HTML page), when the version document gave its SHA-256
// only when the file matches it, and when "app_server/update_public_key" holds
// a key only when its detached signature (the installer's URL with ".sig")
// verifies against that key (UpdateSignature, checked in a thread of its own).
//
// Usage:
//     auto* updater = new AppUpdater(this);
//     connect(updater, &AppUpdater::finished, app, &Tallyra::quit);
//     updater->startDownload(url, sha256);
class AppUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppUpdater)

public:
    // Starts the installer; the default runs it detached. Tests put their own.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;

    explicit AppUpdater(QObject* parent = nullptr);
    ~AppUpdater() override;

    // sha256: the expected digest in hex, or empty when the version document gave none.
    void startDownload(const QUrl& url, const QString& sha256 = QString());

    void setStarter(Starter starter) { m_starter = std::move(starter); }
    QProgressDialog* progressDialog() const { return m_dialog; }
    QString targetPath() const { return m_target.fileName(); }
    // The installer's one argument: "silent=" followed by the folder of the running executable.
    static QStringList installerArguments();
    // The installer's file name from the URL's path, reduced to a plain file name.
    static QString targetName(const QUrl& url);

signals:
    void canceled();
    void error();
    void finished();

protected slots:
    void httpReadyRead();
    void httpDownloadFinished();
    void updateDownloadProgress(qint64 received, qint64 total);
    void cancelDownload();

private:
    static constexpr int VerifierWaitMs = 30000;

    QNetworkRequest verifiedRequest(const QUrl& url) const;
    // The critical box "Ошибка обновления" with that text, then error().
    void fail(const QString& text);
    bool checksumMatches();
    void fetchSignature();
    void signatureFinished();
    void refuseUnsigned();
    void runInstaller();

    QProgressDialog* m_dialog = nullptr;
    BackendClient* m_backend = nullptr;
    QPointer<BackendExchange> m_reply;
    QPointer<BackendExchange> m_signatureReply;
    QPointer<QThread> m_verifier;
    QUrl m_url;
    QString m_publicKey;
    QFile m_target;
    QString m_sha256;
    // No byte for this long ends the download as a network failure.
    QTimer m_stallTimer;
    bool m_stalled = false;
    // Cancelled by the user after the download: nothing more is started.
    bool m_abandoned = false;
    Starter m_starter;
};
