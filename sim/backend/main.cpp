#include "BackendSimulator.h"
#include "EgaisRoutes.h"
#include "InstallerHost.h"
#include "ShopRoutes.h"
#include "SimStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr quint16 DefaultPort = 18080;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-backend-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Tallyra backend: login, the cash-desk configuration, static files and a small "
                       "web front-end (open /addons/retail_tablet/login.php through the cash desk)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                        QStringLiteral("N"), QString::number(DefaultPort));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("A user login:password; repeatable; replaces the demo user."),
                                        QStringLiteral("login:password"));
    const QCommandLineOption clientOption(QStringLiteral("client"),
                                          QStringLiteral("Client number of the /id<N>/ paths."), QStringLiteral("N"),
                                          QString::number(BackendSimulator::DefaultClientNumber));
    const QCommandLineOption posOption(QStringLiteral("pos"), QStringLiteral("POS the enter page leads to."),
                                       QStringLiteral("ID"), QString::fromLatin1(BackendSimulator::DefaultPosId));
    const QCommandLineOption staticVersionOption(QStringLiteral("static-version"),
                                                 QStringLiteral("Static-content version of the configuration."),
                                                 QStringLiteral("V"));
    const QCommandLineOption appVersionOption(QStringLiteral("app-version"),
                                              QStringLiteral("Published program versions: stable[,pre-release]."),
                                              QStringLiteral("V[,V]"));
    const QCommandLineOption tokenOption(QStringLiteral("crpt-token"),
                                         QStringLiteral("Marking-service token of the environment document."),
                                         QStringLiteral("TOKEN"));
    const QCommandLineOption gzipOption(QStringLiteral("env-gzip"),
                                        QStringLiteral("Send the environment document gzip-compressed."));
    const QCommandLineOption secureOption(QStringLiteral("secure-cookies"),
                                          QStringLiteral("Session cookie with domain and secure attributes."));
    const QCommandLineOption delayOption(QStringLiteral("delay"), QStringLiteral("Wait before every answer."),
                                         QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption keepAliveOption(
        QStringLiteral("keep-alive"),
        QStringLiteral("Keep HTTP/1.1 connections open between requests, as the real backend's web server does."));
    const QCommandLineOption egaisPollOption(
        QStringLiteral("egais-poll-ms"),
        QStringLiteral("How long an EGAIS command poll is held before it ends with 504."), QStringLiteral("MS"),
        QString::number(EgaisRoutes::DefaultPollHoldMs));
    const QCommandLineOption installerTlsOption(
        QStringLiteral("installer-https"),
        QStringLiteral("Publish the installers on a second port that speaks only HTTPS, with a new self-signed "
                       "certificate written to FILE (the cash desk trusts it through app_server/ca_certificates)."),
        QStringLiteral("FILE"));
    const QCommandLineOption simulatorsOption(
        QStringLiteral("simulators"),
        QStringLiteral("The cash desk's device simulator folder that the shop's till page shows and switches."),
        QStringLiteral("DIR"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print one line per request."));
    parser.addOptions({portOption, userOption, clientOption, posOption, staticVersionOption, appVersionOption,
                       tokenOption, gzipOption, secureOption, delayOption, keepAliveOption, egaisPollOption,
                       installerTlsOption, simulatorsOption, quietOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool clientOk = false;
    const int client = parser.value(clientOption).toInt(&clientOk);
    bool delayOk = false;
    const int delay = parser.value(delayOption).toInt(&delayOk);
    bool pollOk = false;
    const int pollHold = parser.value(egaisPollOption).toInt(&pollOk);
    if (!portOk || port > 65535 || !clientOk || client <= 0 || !delayOk || delay < 0 || !pollOk || pollHold < 0) {
        std::fprintf(stderr, "tallyra-backend-sim: invalid --port, --client, --delay or --egais-poll-ms\n");
        return 1;
    }

    BackendSimulator backend;
    backend.setClientNumber(client);
    backend.setPosId(parser.value(posOption));
    backend.setDelay(delay);
    EgaisRoutes::of(&backend)->setPollHold(pollHold);
    backend.setKeepAlive(parser.isSet(keepAliveOption));
    backend.setEnvCompressed(parser.isSet(gzipOption));
    backend.setSecureCookies(parser.isSet(secureOption));
    if (parser.isSet(tokenOption))
        backend.setCrptToken(parser.value(tokenOption));
    backend.setVerbose(!parser.isSet(quietOption));
    ShopRoutes::install(&backend, parser.value(simulatorsOption));
    const QStringList users = parser.values(userOption);
    if (!users.isEmpty())
        backend.clearUsers();
    for (const QString& user : users) {
        const int colon = user.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            std::fprintf(stderr, "tallyra-backend-sim: --user expects login:password\n");
            return 1;
        }
        backend.setUser(user.left(colon), user.mid(colon + 1));
    }

    if (!Sim::installStopHandler(app))
        std::fprintf(stderr, "tallyra-backend-sim: cannot install the signal handler\n");
    if (!backend.listen(quint16(port))) {
        std::fprintf(stderr, "tallyra-backend-sim: cannot listen on port %u: %s\n", port,
                     qPrintable(backend.errorString()));
        return 1;
    }
    if (parser.isSet(installerTlsOption)) {
        InstallerHost* installers = InstallerHost::of(&backend);
        QString why;
        if (!installers->serveOverHttps(&why)) {
            std::fprintf(stderr, "tallyra-backend-sim: cannot serve the installers over HTTPS: %s\n", qPrintable(why));
            return 1;
        }
        if (!installers->writeCertificate(parser.value(installerTlsOption))) {
            std::fprintf(stderr, "tallyra-backend-sim: cannot write the certificate to %s\n",
                         qPrintable(parser.value(installerTlsOption)));
            return 1;
        }
        std::printf("tallyra-backend-sim publishes the installers at %s\n",
                    qPrintable(installers->baseUrl().toString()));
    }
    // Both need the address the simulator listens on (the installer URLs name it).
    if (parser.isSet(staticVersionOption))
        backend.setStaticVersion(parser.value(staticVersionOption));
    if (parser.isSet(appVersionOption)) {
        const QStringList versions = parser.value(appVersionOption).split(QLatin1Char(','));
        backend.setInstallerVersions(versions.at(0), versions.value(1, versions.at(0) + QStringLiteral("-rc1")));
    }
    std::printf("tallyra-backend-sim listening on %s\n", qPrintable(backend.baseUrl().toString()));
    std::fflush(stdout);

    const int status = app.exec();
    backend.close();
    return status;
}
