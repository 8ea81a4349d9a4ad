/*
 * Sets up the process for fuzz targets and discards every log message.
 */
#include "FuzzSupport.h"

#include "TestEnvironment.h"

#include <QCoreApplication>

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

namespace FuzzSupport {

void initApplication(int* argc, char*** argv)
{
    // These statics are built once and last for the whole process, with the home created before
    // the app.
    static TestSupport::TempHome home;
    static QCoreApplication app(*argc, *argv);
    TestSupport::initApplication();
    qInstallMessageHandler(discard);
}

} // namespace FuzzSupport
