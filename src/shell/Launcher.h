#pragma once

#include "AppStatus.h"

#include <QDateTime>
#include <QMainWindow>
#include <QUrl>

class Cashbox;
class QLabel;
class QStackedWidget;
class Registration;
class Welcome;

// The main window: the front-end in the embedded web view (page 1), and a
// start page (page 0) with one of three screens: welcome, registration or the
// cashbox screen. It has no close button and ignores close requests; the
// application is left through the tray menu. It only emits signals; the
// application object does the work.
class Launcher final : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int StartPage = 0;
    static constexpr int WebViewPage = 1;

    explicit Launcher(QWidget* parent = nullptr);

    // The address the web view was last asked to load.
    QUrl webViewUrl() const { return m_webViewUrl; }
    QWidget* webView() const { return m_webView; }
    Cashbox* cashbox() const { return m_cashbox; }
    Welcome* welcome() const { return m_welcome; }
    Registration* registration() const { return m_registration; }

signals:
    void openSettingsDialog();
    void openBrowser();
    void openHelp();
    void referencesUpdate();
    void openDiagnostics();
    void setReferencesUpdateResultDescription(const QString& referencesUpdateResultDescription);
    void setReferencesUpdateResultCode(AppStatus::RefUpdateStatus referencesUpdateResultCode);

public slots:
    void goodsUpdateInProgress();
    void setGoodsLastUpdate(const QDateTime& date);
    void egaisConnectionError();
    void egaisConnectionSuccess();
    void showWelcomeScreen();
    void showCashboxScreen();
    void showRegistrationScreen();
    void showWebView();
    void hideWebView();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showOnly(QWidget* screen, const QString& title);

    QStackedWidget* m_pages = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_webView = nullptr;
    Cashbox* m_cashbox = nullptr;
    Welcome* m_welcome = nullptr;
    Registration* m_registration = nullptr;
    QUrl m_webViewUrl;
};
