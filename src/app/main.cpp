#include "HeadlessShell.h"
#include "Log.h"
#include "LogHandler.h"
#include "Platform.h"
#include "Settings.h"
#include "Tallyra.h"
#include "WidgetShell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSslSocket>

#include <memory>

namespace {

bool isHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

void logStartup()
{
    tInfo() << "Запуск приложения.";
    tInfo() << "Версия: " << QCoreApplication::applicationVersion();
    tDebug() << "Версия Qt: run-time " << qVersion() << " compiled " << QT_VERSION_STR;
    tDebug() << "Library paths: (" << QCoreApplication::libraryPaths().join(QStringLiteral(", ")) << ")";
    tDebug() << "SSL version use for build: " << QSslSocket::sslLibraryBuildVersionString();
    tDebug() << "SSL version use for run-time: " << QSslSocket::sslLibraryVersionNumber();
    tDebug() << "QSslSocket::supportsSsl(): " << (QSslSocket::supportsSsl() ? "true" : "false");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Велтис"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tallyra.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("Велтис.маркет"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLYRA_VERSION));

    Platform::tuneMemoryAllocator();
    Platform::cacheLocalTimeZone();
    Platform::useLeanEventDispatcher();
    const bool headless = isHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        Platform::prepareWebEngine();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        app = std::make_unique<QApplication>(argc, argv);
    }

    Settings::instance().createMembers();
    LogHandler::install();
    logStartup();

    DesktopShell* shell = headless ? static_cast<DesktopShell*>(new HeadlessShell(app.get()))
                                   : static_cast<DesktopShell*>(new WidgetShell(app.get()));
    auto* tallyra = new Tallyra(shell, app.get());
    Platform::installTerminationHandler(tallyra, [tallyra] { tallyra->quit(); });
    tallyra->start();

    Platform::disableCriticalErrorDialogs();
    // A stop asked for while start-up still ran (Ctrl-C during the first check)
    // has already quit; the event loop would not see it.
    const int result = tallyra->isQuitting() ? 0 : app->exec();
    delete tallyra;
    // Written out now, while the text codecs still exist: flushed at static destruction the
    // store would land under a mangled path ("??????/??????.??????.conf") beside the real one.
    Settings::instance().sync();
    LogHandler::uninstall();
    return result;
}
