/*
 * Builds the main window as a two-page stack: the embedded web view and a scrollable start page
 * holding the welcome, registration and cashbox screens, of which showOnly keeps one visible.
 * Requests from the cashbox screen are passed on as the window's own signals. Reference-update
 * results are turned into the window title plus a status code and description signal. The
 * first-start flag in the settings store picks the initial screen, and the flag is cleared once
 * the cashbox screen is reached.
 */
#include "Launcher.h"

#include "Cashbox.h"
#include "LocalPages.h"
#include "Registration.h"
#include "Settings.h"
#include "ShellResources.h"
#include "WebViewLoader.h"
#include "Welcome.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScroller>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString WindowTitle = QStringLiteral("Велтис.маркет");
const QString StartTitle = QStringLiteral("Программа для торговли");
constexpr int ScreenWidth = 560;

} // namespace

Launcher::Launcher(QWidget* parent) : QMainWindow(parent)
{
    initShellResources();
    // The status travels in queued connections and signal spies too.
    qRegisterMetaType<AppStatus::RefUpdateStatus>();
    setWindowTitle(WindowTitle);
    resize(628, 363);
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    // Keeps the title bar and min/max buttons but clears the close-button hint; closeEvent ignores
    // any close request that still arrives.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint) &
                   ~Qt::WindowCloseButtonHint);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("launcher_pages"));
    setCentralWidget(m_pages);

    auto* startPage = new QScrollArea(m_pages);
    startPage->setObjectName(QStringLiteral("page_launcher"));
    startPage->setWidgetResizable(true);
    startPage->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(startPage);
    auto* logo = new QLabel(content);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    logo->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));

    // All three screens start hidden; the end of the constructor and showOnly choose which one is
    // shown.
    m_cashbox = new Cashbox(content);
    m_cashbox->hide();
    m_welcome = new Welcome(content);
    m_welcome->hide();
    m_registration = new Registration(content);
    m_registration->hide();

    auto* layout = new QVBoxLayout(content);
    layout->addStretch();
    layout->addWidget(logo);
    layout->addWidget(m_title);
    // A column of readable width in the middle; wrapped texts get the height they need.
    for (QWidget* screen :
         {static_cast<QWidget*>(m_welcome), static_cast<QWidget*>(m_registration), static_cast<QWidget*>(m_cashbox)}) {
        screen->setMaximumWidth(ScreenWidth);
        auto* row = new QHBoxLayout;
        row->addStretch();
        // Stretch factor 1 between two plain stretches centres the screen; with the 560 px cap, a
        // wider window only widens the empty margins.
        row->addWidget(screen, 1);
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
    startPage->setWidget(content);
    // Added first, so it takes index 0 (StartPage); the web page added next is index 1
    // (WebViewPage), and both constants depend on this order.
    m_pages->addWidget(startPage);

    // These connect signal to signal, so the cashbox's requests leave as the Launcher's own
    // signals for the application object to handle.
    connect(m_cashbox, &Cashbox::openSettingsDialog, this, &Launcher::openSettingsDialog);
    connect(m_cashbox, &Cashbox::openBrowser, this, &Launcher::openBrowser);
    connect(m_cashbox, &Cashbox::openHelp, this, &Launcher::openHelp);
    connect(m_cashbox, &Cashbox::referencesUpdate, this, &Launcher::referencesUpdate);
    connect(m_cashbox, &Cashbox::openDiagnostics, this, &Launcher::openDiagnostics);
    // Logging in from the welcome screen and finishing registration both lead to the cashbox
    // screen, which also clears the first-start flag.
    connect(m_welcome, &Welcome::login, this, &Launcher::showCashboxScreen);
    connect(m_welcome, &Welcome::registration, this, &Launcher::showRegistrationScreen);
    connect(m_registration, &Registration::back, this, &Launcher::showWelcomeScreen);
    connect(m_registration, &Registration::registration, this, &Launcher::showCashboxScreen);

    auto* webPage = new QWidget(m_pages);
    webPage->setObjectName(QStringLiteral("page_webengine"));
    // The view's type comes from WebViewLoader, so its address is set through the generic "url"
    // property rather than a typed call.
    m_webView = WebViewLoader::create(webPage);
    m_webView->setObjectName(QStringLiteral("webengine"));
    auto* webLayout = new QVBoxLayout(webPage);
    webLayout->setContentsMargins(0, 0, 0, 0);
    webLayout->addWidget(m_webView);
    m_pages->addWidget(webPage);
    // The window opens on the web view; the start page is shown only through hideWebView.
    showWebView();

    // Left-button drags on the start page's viewport scroll it like touch swipes.
    QScroller::grabGesture(startPage->viewport(), QScroller::LeftMouseButtonGesture);

    TallyraSettings* tallyra = Settings::instance().tallyra();
    m_title->setText(StartTitle);
    // On a first start the welcome screen appears and the flag stays set until showCashboxScreen
    // clears it; otherwise the cashbox screen appears directly.
    if (tallyra->firstStart()) {
        m_welcome->show();
        m_cashbox->hide();
    } else {
        tallyra->setFirstStart(false);
        tallyra->sync();
        m_cashbox->show();
        m_welcome->hide();
    }
    m_registration->hide();
    m_cashbox->egaisConnectionSuccess();
}

void Launcher::closeEvent(QCloseEvent* event)
{
    // The window stays for the whole run; the tray menu's "Выход" ends it.
    event->ignore();
}

void Launcher::showOnly(QWidget* screen, const QString& title)
{
    m_title->setText(title);
    // Only the given screen ends up visible; a widget that is none of the three hides all of them.
    for (QWidget* each :
         {static_cast<QWidget*>(m_welcome), static_cast<QWidget*>(m_registration), static_cast<QWidget*>(m_cashbox)})
        each->setVisible(each == screen);
}

void Launcher::showWelcomeScreen()
{
    showOnly(m_welcome, StartTitle);
}

void Launcher::showRegistrationScreen()
{
    showOnly(m_registration, QStringLiteral("Регистрация"));
}

void Launcher::showCashboxScreen()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    // Stored and synced before the screen changes, so the next run starts on the cashbox screen.
    tallyra->setFirstStart(false);
    tallyra->sync();
    showOnly(m_cashbox, StartTitle);
}

void Launcher::showWebView()
{
    m_webViewUrl = LocalPages::startPage();
    m_webView->setProperty("url", m_webViewUrl);
    m_pages->setCurrentIndex(WebViewPage);
    m_webView->show();
}

void Launcher::hideWebView()
{
    m_pages->setCurrentIndex(StartPage);
}

void Launcher::goodsUpdateInProgress()
{
    setWindowTitle(WindowTitle + QStringLiteral(". Справочники обновляются ..."));
    emit setReferencesUpdateResultCode(AppStatus::RefUpdateInProgress);
    emit setReferencesUpdateResultDescription(QStringLiteral("Справочники обновляются ..."));
    m_cashbox->goodsUpdateInProgress();
}

void Launcher::setGoodsLastUpdate(const QDateTime& date)
{
    m_cashbox->setGoodsLastUpdate(date);
    // An invalid date marks a failed update: the cashbox still receives it first, then the title,
    // code and description report the error and the success branch is skipped.
    if (!date.isValid()) {
        setWindowTitle(WindowTitle + QStringLiteral(". Ошибка при обновлении справочников"));
        emit setReferencesUpdateResultCode(AppStatus::RefUpdateError);
        emit setReferencesUpdateResultDescription(QStringLiteral("Ошибка при обновлении справочников"));
        return;
    }
    // The same text from QDateTime's default format goes into both the title and the description.
    const QString when = date.toString();
    setWindowTitle(WindowTitle + QStringLiteral(". Справочники успешно обновлены: ") + when);
    emit setReferencesUpdateResultCode(AppStatus::RefUpdateOk);
    emit setReferencesUpdateResultDescription(QStringLiteral("Справочники успешно обновлены: ") + when);
}

void Launcher::egaisConnectionError()
{
    m_cashbox->egaisConnectionError();
}

void Launcher::egaisConnectionSuccess()
{
    m_cashbox->egaisConnectionSuccess();
}
