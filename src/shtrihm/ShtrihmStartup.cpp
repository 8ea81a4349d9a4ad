/*
 * Reads the settings singleton to check the exchange folder and to build a configured Shtrihm
 * exchange, which the caller then moves to its thread.
 */
#include "ShtrihmStartup.h"

#include "Settings.h"
#include "Shtrihm.h"

#include <QDir>
#include <QFileInfo>

namespace ShtrihmStartup {

bool folderExists()
{
    const QString path = Settings::instance().shtrihm()->path();
    // An empty path is rejected before QFileInfo is asked, and a path to a plain file does not
    // count.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString temporaryFolder()
{
    return Settings::instance().cache()->cacheDirectory() + QStringLiteral("/shtrihm");
}

Shtrihm* createExchange()
{
    AppServerSettings* appServer = Settings::instance().appServer();
    TallyraSettings* tallyra = Settings::instance().tallyra();
    ShtrihmSettings* settings = Settings::instance().shtrihm();
    const QString temporary = temporaryFolder();
    // The mkpath result is not checked here.
    QDir().mkpath(temporary);

    auto* exchange = new Shtrihm;
    exchange->setBaseUrl(appServer->baseUrl());
    exchange->setSslConfiguration(appServer->sslConfiguration());
    exchange->setLogin(tallyra->login());
    exchange->setPassword(tallyra->password());
    exchange->setClientId(tallyra->clientId());
    // toInt() yields 0 for a POS identifier that is not numeric.
    exchange->setPosId(tallyra->posId().toInt());
    exchange->setDataPathTemplate(settings->dataUrl());
    exchange->setPushInterval(settings->pushDelay());
    exchange->setFolder(QFileInfo(settings->path()));
    exchange->setTemporaryFolder(QFileInfo(temporary));
    exchange->setPullFilename(settings->pullFilename());
    exchange->setPullFlagFilename(settings->pullFlagFilename());
    exchange->setPushFlagFilename(settings->pushFlagFilename());
    // Timeout and locked-file pause are not set, so the class defaults apply: 0 for the timeout
    // and LockedFileRetryMs for the pause.
    return exchange;
}

} // namespace ShtrihmStartup
