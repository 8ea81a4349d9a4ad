/*
 * Runs one update. startDownload checks the scheme, opens the target file in the temporary folder
 * and starts the request under a stall timer. When the exchange ends, httpReadyRead writes the
 * body and httpDownloadFinished rejects failed, incomplete or mismatching downloads. Without a
 * configured key the installer starts at once; otherwise fetchSignature gets the signature and
 * signatureFinished verifies it in a worker thread before runInstaller. m_stalled and m_abandoned
 * carry a stall or a late cancel between these steps, and fail shows the error box and emits
 * error.
 */
#include "AppUpdater.h"

#include "BackendClient.h"
#include "Log.h"
#include "UpdateSignature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace {

const QString ErrorTitle = QStringLiteral("Ошибка обновления");
const QString DownloadErrorText = QStringLiteral("Ошибка загрузки обновления");
const QString IncompleteText = QStringLiteral("Обновление отклонено: установщик загружен не полностью.");
const QString SignatureText = QStringLiteral("Обновление отклонено: подпись установщика не подтверждена.");

// Why a finished download is not a whole installer; empty when it is one.
QString incompleteReason(const BackendExchange& reply)
{
    const int status = reply.status();
    // A 204 can carry no installer, so it is refused with the other non-2xx statuses, giving for
    // example "HTTP status 204".
    if (status < 200 || status > 299 || status == 204)
        return QStringLiteral("HTTP status %1").arg(status);
    if (reply.body().isEmpty())
        return QStringLiteral("empty body");
    // An absent or blank Content-Length skips the length check; a non-numeric one is refused.
    const QByteArray length = reply.rawHeader("Content-Length").trimmed();
    if (!length.isEmpty()) {
        bool ok = false;
        const qint64 announced = length.toLongLong(&ok);
        // A 999-byte body announced as 1000 gives "length 999 of announced 1000".
        if (!ok || announced != reply.body().size())
            return QStringLiteral("length %1 of announced %2")
                .arg(reply.body().size())
                .arg(QString::fromLatin1(length));
    }
    const QByteArray type = reply.rawHeader("Content-Type").trimmed().toLower();
    // The type is lowercased first, so "Text/HTML; charset=utf-8" and "application/xhtml+xml" are
    // both refused.
    if (type.startsWith("text/") || type.contains("html"))
        return QStringLiteral("content type ") + QString::fromLatin1(type);
    return QString();
}

} // namespace

AppUpdater::AppUpdater(QObject* parent) : QObject(parent)
{
    // The dialog has no Qt parent, so the destructor deletes it.
    m_dialog = new QProgressDialog(QStringLiteral("Обновление приложения..."), QStringLiteral("Отменить"), 0, 100);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setWindowTitle(QCoreApplication::applicationName());
    m_dialog->setMinimumDuration(0);
    // The dialog is shown by startDownload(), not by its own timer.
    m_dialog->reset();
    m_dialog->hide();
    connect(m_dialog, &QProgressDialog::canceled, this, &AppUpdater::cancelDownload);
    m_backend = new BackendClient(this);
    // The timer is single shot and restarted by every progress signal, so it measures silence, not
    // the whole download. Its timeout marks the stall before aborting, so that
    // httpDownloadFinished, seeing m_stalled, reports a failure rather than a user cancel.
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(BackendClient::defaultTimeout());
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        m_stalled = true;
        if (m_reply)
            m_reply->abort();
    });
    m_starter = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

AppUpdater::~AppUpdater()
{
    // The check reads only its own copies; it is waited for so nothing outlives the updater.
    if (m_verifier) {
        // The verifier is disconnected first, so the worker's finished handler never runs against
        // an updater being destroyed; the wait is capped at VerifierWaitMs.
        m_verifier->disconnect(this);
        m_verifier->wait(VerifierWaitMs);
    }
    delete m_dialog;
}

QString AppUpdater::targetName(const QUrl& url)
{
    // The name comes from outside: only a plain name in the temporary folder, never a path.
    QString name = url.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    // Any character that is not a Unicode letter, digit, underscore, dot or hyphen becomes '_'. So
    // "/dl/My Setup.exe" gives "My_Setup.exe", and "/dl/a%2Fb.exe", once decoded, leaves only
    // "b.exe".
    name.replace(QRegularExpression(QStringLiteral("[^\\w.\\-]"), QRegularExpression::UseUnicodePropertiesOption),
                 QStringLiteral("_"));
    // "/dl/" gives "installer", and ".hidden" gives "installer.hidden".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QStringLiteral("installer"));
    return name;
}

QStringList AppUpdater::installerArguments()
{
    // This stays one argument even with spaces: "C:/Program Files/App" yields "silent=C:/Program
    // Files/App".
    return {QStringLiteral("silent=") + QCoreApplication::applicationDirPath()};
}

void AppUpdater::startDownload(const QUrl& url, const QString& sha256)
{
    m_dialog->setValue(0);
    m_dialog->show();
    // The digest is normalized to compare with the lowercase hex of checksumMatches: " 0A1B "
    // becomes "0a1b".
    m_sha256 = sha256.trimmed().toLower();
    m_url = url;

    // The update is refused before any file is touched or any request is sent.
    if (url.scheme() != QLatin1String("https")) {
        tCritical() << "Обновление отклонено: установщик загружается только по HTTPS: " << url.toString();
        fail(QStringLiteral("Обновление отклонено: адрес установщика не защищён (нужен HTTPS)."));
        return;
    }

    const QString directory = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    m_target.setFileName(directory + QLatin1Char('/') + targetName(url));
    if (m_target.exists())
        m_target.remove();
    if (!m_target.open(QIODevice::WriteOnly)) {
        tCritical() << "Не могу открыть файл для записи " << m_target.fileName();
        fail(DownloadErrorText);
        return;
    }

    m_reply = m_backend->start(verifiedRequest(url));
    connect(m_reply, &BackendExchange::downloadProgress, this, &AppUpdater::updateDownloadProgress);
    connect(m_reply, &BackendExchange::downloadProgress, this, [this] { m_stallTimer.start(); });
    // Qt calls slots in connection order, so httpReadyRead writes the body before
    // httpDownloadFinished flushes and closes the file.
    connect(m_reply, &BackendExchange::finished, this, &AppUpdater::httpReadyRead);
    connect(m_reply, &BackendExchange::finished, this, &AppUpdater::httpDownloadFinished);
    // The timer starts before the first byte, so a server that never answers also stalls.
    m_stallTimer.start();
}

QNetworkRequest AppUpdater::verifiedRequest(const QUrl& url) const
{
    QNetworkRequest request = m_backend->request(url);
    QSslConfiguration tls = request.sslConfiguration();
    // Always verified: a file that will be run must come from the real server.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // Taken as it is: a compressed installer would only be inflated in memory.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Writes only when there is no error, so an aborted or failed exchange leaves the target file
// empty.
void AppUpdater::httpReadyRead()
{
    // The body arrives whole with the end of the exchange.
    if (m_reply && m_target.isOpen() && m_reply->error() == QNetworkReply::NoError)
        m_target.write(m_reply->body());
}

void AppUpdater::updateDownloadProgress(qint64 received, qint64 total)
{
    // The bar stops short of full: for 1000 of 1000 bytes the maximum is 1200, about 83%.
    m_dialog->setMaximum(static_cast<int>(total * 1.2));
    m_dialog->setValue(static_cast<int>(received));
}

void AppUpdater::cancelDownload()
{
    tDebug() << "Пользователь отменил обновление";
    // After the download, or before any reply exists, only the signature exchange is left to
    // abort. During the download only the reply is aborted, and canceled is left to
    // httpDownloadFinished's cancel branch.
    if (!m_reply || m_reply->isFinished()) {
        // A signature still on its way or being checked never starts the installer now.
        m_abandoned = true;
        if (m_signatureReply && !m_signatureReply->isFinished())
            m_signatureReply->abort();
        emit canceled();
        return;
    }
    m_reply->abort();
}

void AppUpdater::httpDownloadFinished()
{
    // The timer is stopped first so it cannot fire and flag a stall after the exchange has ended.
    m_stallTimer.stop();
    m_target.flush();
    m_target.close();
    const QNetworkReply::NetworkError networkError = m_reply->error();
    // A user abort and a stall abort share OperationCanceledError; only m_stalled tells them
    // apart.
    if (networkError == QNetworkReply::OperationCanceledError && !m_stalled) {
        tInfo() << "Загрузка обновления отменена";
        emit canceled();
        return;
    }
    if (networkError != QNetworkReply::NoError || m_stalled) {
        tCritical() << "Не могу скачать файл обновления "
                    << (m_stalled ? QStringLiteral("TimeoutError") : BackendClient::errorName(networkError));
        fail(DownloadErrorText);
        return;
    }
    const QString path = m_target.fileName();
    const QString incomplete = incompleteReason(*m_reply);
    if (!incomplete.isEmpty()) {
        // A redirect's page, an empty answer or an error page is no installer, whatever it is called.
        tCritical() << "Обновление отклонено: загрузка установщика не завершена: " << incomplete;
        QFile::remove(path);
        fail(IncompleteText);
        return;
    }
    updateDownloadProgress(m_reply->body().size(), m_reply->body().size());
    // An empty digest skips the comparison.
    if (!m_sha256.isEmpty() && !checksumMatches()) {
        QFile::remove(path);
        fail(QStringLiteral("Обновление отклонено: загруженный файл не совпадает с опубликованным."));
        return;
    }

    m_publicKey = UpdateSignature::configuredKey();
    if (m_publicKey.isEmpty()) {
        // The flag is static, so the warning appears once per process, across all updaters.
        static bool warned = false;
        if (!warned) {
            warned = true;
            tWarning() << "Ключ проверки обновлений (app_server/update_public_key) не задан: подпись установщика не "
                          "проверяется";
        }
        runInstaller();
        return;
    }
    fetchSignature();
}

void AppUpdater::fetchSignature()
{
    QUrl url = m_url;
    // Only the path gets the suffix; scheme, host and query are kept, and the same verified TLS
    // applies.
    url.setPath(m_url.path() + UpdateSignature::signatureSuffix());
    tInfo() << "Загрузка подписи обновления " << url.toString();
    m_signatureReply = m_backend->start(verifiedRequest(url));
    connect(m_signatureReply, &BackendExchange::finished, this, &AppUpdater::signatureFinished);
}

void AppUpdater::signatureFinished()
{
    const QPointer<BackendExchange> reply = m_signatureReply;
    // A cleared pointer or a user cancel ends here, without any box.
    if (!reply || m_abandoned)
        return;
    if (reply->error() != QNetworkReply::NoError || reply->status() < 200 || reply->status() > 299) {
        tCritical() << "Обновление отклонено: подпись установщика не получена: "
                    << BackendClient::errorName(reply->error()) << " " << reply->status();
        refuseUnsigned();
        return;
    }
    // The installer may be large: it is read and checked in a thread of its own, the dialog stays alive.
    auto verdict = std::make_shared<QString>();
    // These are shared by the worker, which writes them, and the finished handler, which reads
    // them after the thread has ended.
    auto verified = std::make_shared<bool>(false);
    // These are copies, so the worker reads no member of the updater.
    const QString path = m_target.fileName();
    const QByteArray signature = reply->body();
    const QString key = m_publicKey;
    QThread* worker = QThread::create([=] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *verdict = QStringLiteral("файл не читается");
            return;
        }
        *verified = UpdateSignature::verify(file.readAll(), signature, key, verdict.get());
    });
    // The thread deletes itself, which also clears m_verifier.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, verdict, verified] {
        if (m_abandoned)
            return;
        if (!*verified) {
            tCritical() << "Обновление отклонено: подпись установщика не подтверждена: " << *verdict;
            refuseUnsigned();
            return;
        }
        tInfo() << "Подпись установщика подтверждена";
        runInstaller();
    });
    m_verifier = worker;
    worker->start();
}

void AppUpdater::refuseUnsigned()
{
    // The downloaded file is removed whenever the signature is not accepted.
    QFile::remove(m_target.fileName());
    fail(SignatureText);
}

void AppUpdater::runInstaller()
{
    const QString path = m_target.fileName();
    tInfo() << "Загрузка обновления успешно завершена " << QFileInfo(path).fileName();
    // The dialog is disabled so its cancel button cannot act once the installer is decided.
    m_dialog->setEnabled(false);
    // This uses integer arithmetic: a maximum of 1200 gives 12 × 90 = 1080, or 90%, while a
    // maximum of 150 gives 90, or 60%.
    m_dialog->setValue(m_dialog->maximum() / 100 * 90);
    const QStringList arguments = installerArguments();
    tDebug() << "Запуск обновления... " << path;
    tDebug() << path << " (" << arguments.join(QStringLiteral(", ")) << ")";
    // finished goes out before the starter runs; a start that fails is only logged.
    emit finished();
    if (!m_starter(path, arguments))
        tCritical() << "Не удаётся запустить обновление " << path;
}

bool AppUpdater::checksumMatches()
{
    QFile file(m_target.fileName());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An unreadable file counts as a mismatch and is not logged.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return false;
    const QString actual = QString::fromLatin1(hash.result().toHex());
    if (actual == m_sha256)
        return true;
    tCritical() << "Контрольная сумма файла обновления не совпадает: ожидалась " << m_sha256 << ", получена " << actual;
    return false;
}

void AppUpdater::fail(const QString& text)
{
    // The box is modal, so error() is emitted only after it is dismissed.
    QMessageBox::critical(m_dialog, ErrorTitle, text, QMessageBox::Ok);
    emit error();
}
