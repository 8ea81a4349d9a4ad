#pragma once

#include "SettingsGroup.h"

#include <QSslConfiguration>
#include <QUrl>

// Where the backend lives. "host" may carry an explicit port ("127.0.0.1:18080")
// for self-hosted backends and the simulators; without one the port follows the scheme.
class AppServerSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit AppServerSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("app_server"), parent) {}

    static constexpr const char* DefaultHost = "online.tallyra.ru";
    static constexpr const char* DefaultHelpUrl = "https://help.tallyra.ru/desk/offline.html";

    TALLYRA_SETTING(QString, host, setHost, "host", DefaultHost)
    TALLYRA_SETTING(QString, scheme, setScheme, "scheme", "https")
    TALLYRA_SETTING(QString, indexUrl, setIndexUrl, "index_url", "/addons/retail_tablet/login.php")
    TALLYRA_SETTING(QString, helpUrl, setHelpUrl, "help_url", DefaultHelpUrl)
    TALLYRA_SETTING(bool, verifyPeer, setVerifyPeer, "verify_peer", true)
    // A PEM file of certificates trusted beside the system's, for a self-hosted backend
    // (or the simulators) with its own authority: the peer is still verified against them.
    TALLYRA_SETTING(QString, caCertificates, setCaCertificates, "ca_certificates", "")

    int port() const;
    QUrl baseUrl() const;
    QUrl registrationUrl() const;
    QString startPageUrl(const QString& posId) const;
    QSslConfiguration sslConfiguration() const;
    // The certificates of "ca_certificates" (none when unset or unreadable; the reason is logged once).
    QList<QSslCertificate> extraCaCertificates() const;
};
