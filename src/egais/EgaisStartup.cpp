/*
 * Builds the EGAIS register handler and the UTM relay from the Settings singleton; neither object
 * gets a parent here.
 */
#include "EgaisStartup.h"

#include "Egais.h"
#include "EgaisCrmHandler.h"
#include "Log.h"
#include "Settings.h"

namespace EgaisStartup {

EgaisCrmHandler* createCrmHandler(DeviceWorker* worker, AbstractCRM* crm, const DatabaseSet* databases)
{
    EgaisSettings* settings = Settings::instance().egais();
    // The UTM timeout is not set, so uploads use UtmUpload's default limit.
    auto* handler = new EgaisCrmHandler(worker, crm, databases);
    handler->setUtmUrl(EgaisCrmHandler::utmUrlFrom(settings->utmAddress()));
    handler->setIgnoreSlipError(settings->ignoreSlipError());
    tInfo() << "Создан обработчик запросов к ККМ через ЕГАИС";
    tDebug() << "Адрес УТМ: " << handler->utmUrl().toString();
    tDebug() << "Игнорировать ошибки печати QR кода: " << (handler->ignoreSlipError() ? "true" : "false");
    return handler;
}

Egais* createRelay()
{
    AppServerSettings* appServer = Settings::instance().appServer();
    TallyraSettings* tallyra = Settings::instance().tallyra();
    // Pauses and timeouts stay at the relay's defaults.
    auto* egais = new Egais;
    egais->setBackendUrl(appServer->baseUrl());
    egais->setSslConfiguration(appServer->sslConfiguration());
    egais->setLogin(tallyra->login());
    egais->setPassword(tallyra->password());
    egais->setClientId(tallyra->clientId());
    // A pos id that does not read as a number becomes 0.
    egais->setPosId(tallyra->posId().toInt());
    return egais;
}

} // namespace EgaisStartup
