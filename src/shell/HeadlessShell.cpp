#include "HeadlessShell.h"

#include "Log.h"

#include <QCoreApplication>
#include <QTimer>

void HeadlessShell::showStartError(const QString& title, const QString& message)
{
    tCritical() << title << ": " << message;
    // Ends the event loop as soon as it runs (the start-up routine runs before it).
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(StartErrorExitCode); });
}

bool HeadlessShell::openUrl(const QUrl& url)
{
    tInfo() << "Без графического интерфейса браузер не открывается: " << url.toString();
    return false;
}
