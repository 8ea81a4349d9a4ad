/*
 * Runs the backend simulator from the command line. It declares the extra options on the shared
 * Sim::CommandLine parser and validates them. It configures a BackendSimulator and its attached
 * route objects, then starts listening. After that it sets up installer signing and HTTPS if they
 * are asked for, and finally runs until line.run() returns. Settings that the installer URLs
 * depend on are applied only after listen(), because those URLs name the address being listened
 * on. The exit status comes from line.run(), or from line.fail() when an option or a setup step
 * fails.
 */
#include "BackendSimulator.h"
#include "EgaisRoutes.h"
#include "InstallerHost.h"
#include "ShopRoutes.h"
#include "SimCommandLine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallyra-backend-sim"));

    // The description and the number are handed to Sim::CommandLine. The port actually used comes
    // back later from line.port().
    Sim::CommandLine line(
        app,
        QStringLiteral("Simulated Tallyra backend: login, the cash-desk configuration, static files and a small "
                       "web front-end (open /addons/retail_tablet/login.php through the cash desk)."),
        18080);
    // Repeatable: parser.values() returns every occurrence, in order.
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
    const QCommandLineOption installerKeyOption(
        QStringLiteral("installer-key"),
        QStringLiteral("Sign the installers with the private key in FILE (PEM, Ed25519 or EC) and publish each "
                       "signature at the installer's address with \".sig\" (the cash desk checks it against "
                       "app_server/update_public_key)."),
        QStringLiteral("FILE"));
    const QCommandLineOption simulatorsOption(
        QStringLiteral("simulators"),
        QStringLiteral("The cash desk's device simulator folder that the shop's till page shows and switches."),
        QStringLiteral("DIR"));
    // The options must be added to the shared parser before line.process(), or they would be
    // rejected as unknown.
    QCommandLineParser& parser = line.parser();
    parser.addOptions({userOption, clientOption, posOption, staticVersionOption, appVersionOption, tokenOption,
                       gzipOption, secureOption, keepAliveOption, egaisPollOption, installerTlsOption,
                       installerKeyOption, simulatorsOption});
    // process() returning false, for example on an unknown option, ends with exit status 1.
    if (!line.process())
        return 1;
    bool clientOk = false;
    const int client = parser.value(clientOption).toInt(&clientOk);
    bool pollOk = false;
    const int pollHold = parser.value(egaisPollOption).toInt(&pollOk);
    // The client number must be a positive integer and the poll hold a non-negative one. "--client
    // 0" and "--egais-poll-ms -5" both fail here, and fail()'s return value becomes the exit
    // status.
    if (!clientOk || client <= 0 || !pollOk || pollHold < 0)
        return line.fail(QStringLiteral("invalid --client or --egais-poll-ms"));

    BackendSimulator backend;
    backend.setClientNumber(client);
    backend.setPosId(parser.value(posOption));
    backend.setDelay(line.delay());
    backend.setDown(line.down());
    // The hold is set on the EgaisRoutes object attached to this backend, not on the backend
    // itself.
    EgaisRoutes::of(&backend)->setPollHold(pollHold);
    backend.setKeepAlive(parser.isSet(keepAliveOption));
    backend.setEnvCompressed(parser.isSet(gzipOption));
    backend.setSecureCookies(parser.isSet(secureOption));
    if (parser.isSet(tokenOption))
        backend.setCrptToken(parser.value(tokenOption));
    backend.setVerbose(line.verbose());
    // Without --simulators the folder argument is an empty string.
    ShopRoutes::install(&backend, parser.value(simulatorsOption));
    const QStringList users = parser.values(userOption);
    // Giving any --user removes every existing user first, so only the listed users can log in.
    if (!users.isEmpty())
        backend.clearUsers();
    for (const QString& user : users) {
        // Splits at the first colon, so "cashier:p:w" gives the login "cashier" and the password
        // "p:w". A missing colon or an empty login fails; an empty password is accepted.
        const int colon = user.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return line.fail(QStringLiteral("--user expects login:password"));
        backend.setUser(user.left(colon), user.mid(colon + 1));
    }

    // Must come before the installer steps and the version settings below, because they need the
    // port now in use.
    if (!backend.listen(line.port()))
        return line.fail(QStringLiteral("cannot listen on port %1: %2").arg(line.port()).arg(backend.errorString()));
    if (parser.isSet(installerKeyOption)) {
        QFile key(parser.value(installerKeyOption));
        // Fails both when the file cannot be opened and when setSigningKey rejects its contents.
        if (!key.open(QIODevice::ReadOnly) || !InstallerHost::of(&backend)->setSigningKey(key.readAll()))
            return line.fail(QStringLiteral("cannot read the signing key ") + parser.value(installerKeyOption));
    }
    if (parser.isSet(installerTlsOption)) {
        InstallerHost* installers = InstallerHost::of(&backend);
        QString why;
        // The HTTPS listener is started before the certificate is written, and either failure ends
        // the program. The resulting URL goes to stdout.
        if (!installers->serveOverHttps(&why))
            return line.fail(QStringLiteral("cannot serve the installers over HTTPS: ") + why);
        if (!installers->writeCertificate(parser.value(installerTlsOption)))
            return line.fail(QStringLiteral("cannot write the certificate to ") + parser.value(installerTlsOption));
        std::printf("tallyra-backend-sim publishes the installers at %s\n",
                    qPrintable(installers->baseUrl().toString()));
    }
    // Both need the address the simulator listens on (the installer URLs name it).
    if (parser.isSet(staticVersionOption))
        backend.setStaticVersion(parser.value(staticVersionOption));
    if (parser.isSet(appVersionOption)) {
        // "2.1" gives the stable version "2.1" and the pre-release "2.1-rc1". "2.1,2.2b" gives
        // "2.1" and "2.2b". Any entries after the second are ignored.
        const QStringList versions = parser.value(appVersionOption).split(QLatin1Char(','));
        backend.setInstallerVersions(versions.at(0), versions.value(1, versions.at(0) + QStringLiteral("-rc1")));
    }
    // Blocks until the event loop ends. close() then drops the open connections before main
    // returns.
    const int status = line.run(backend.baseUrl());
    backend.close();
    return status;
}
