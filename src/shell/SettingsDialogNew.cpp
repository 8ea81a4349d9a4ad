/*
 * Implements a settings dialog whose left list selects one of nine pages in a stack: general
 * settings first, then one page per device. Each device page switches between a face with a
 * connect button and a face with a read-only summary. The device's stored on/off flag picks the
 * face, and the ConnectedFlags table reads and writes that flag by page index. Connecting runs the
 * page's wizard and, once the wizard is accepted, stores the flag and the wizard's settings;
 * disconnecting stores the flag at once. OK writes the general page, the fixed values and the
 * device state, syncs the store, reports the device set to the backend, then syncs again.
 */
#include "SettingsDialogNew.h"

#include "AppAPI.h"
#include "BackendClient.h"
#include "CashboxWizard.h"
#include "DeviceWizards.h"
#include "LocalPages.h"
#include "Log.h"
#include "Masking.h"
#include "Settings.h"
#include "ShellResources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");
// The local server's test-slip path, posted by the print check on the cash-register page.
const QString SlipTestPath = QStringLiteral("/api/printer/egais-slip-test");
// Written as the app server's index URL on every OK.
const QString IndexUrl = QStringLiteral("/addons/retail_tablet/login.php#/login");
const QString AppTitle = QStringLiteral("Велтис.маркет");
constexpr int MinimumPort = 1024;
constexpr int MaximumPort = 65535;
// 900000 ms is fifteen minutes, used for every references update and push delay.
constexpr int ReferencesDelayMs = 900000;
// Thirty seconds for the proxy timeout and between internet checks; each check itself gets five
// seconds.
constexpr int ProxyTimeoutMs = 30000;
constexpr int InetCheckTimeMs = 30000;
constexpr int InetCheckTimeoutMs = 5000;
constexpr int ListWidth = 190;
// Extra room added to the longest row's width, on top of the list's frame.
constexpr int ListPadding = 16;

QString yesNo(bool value)
{
    return value ? QStringLiteral("Да") : QStringLiteral("Нет");
}

// Where the store keeps whether the device of each page is connected (the general page has none).
struct ConnectedFlag
{
    bool (*read)();
    void (*write)(bool);
};
// Indexed by Page, so entry order must follow the page order used by the list in the constructor,
// with General first and without functions. The static_assert checks only the count. write is
// called only for device pages, so General's null entry is never invoked.
const ConnectedFlag ConnectedFlags[] = {
    {nullptr, nullptr},
    {[] { return Settings::instance().crm()->crmEnabled(); },
     [](bool on) { Settings::instance().crm()->setCrmEnabled(on); }},
    {[] { return Settings::instance().paycard()->paycardEnabled(); },
     [](bool on) { Settings::instance().paycard()->setPaycardEnabled(on); }},
    {[] { return Settings::instance().scale()->scaleEnabled(); },
     [](bool on) { Settings::instance().scale()->setScaleEnabled(on); }},
    {[] { return Settings::instance().customerDisplay()->customerDisplayEnabled(); },
     [](bool on) { Settings::instance().customerDisplay()->setCustomerDisplayEnabled(on); }},
    {[] { return Settings::instance().chz()->tspiotEnabled(); },
     [](bool on) { Settings::instance().chz()->setTspiotEnabled(on); }},
    {[] { return Settings::instance().chz()->lmEnabled(); },
     [](bool on) { Settings::instance().chz()->setLmEnabled(on); }},
    {[] { return Settings::instance().egais()->enabled(); },
     [](bool on) { Settings::instance().egais()->setEnabled(on); }},
    {[] { return Settings::instance().shtrihm()->shtrihmEnabled(); },
     [](bool on) { Settings::instance().shtrihm()->setShtrihmEnabled(on); }},
};
static_assert(sizeof(ConnectedFlags) / sizeof(ConnectedFlags[0]) == SettingsDialogNew::PageCount,
              "one flag per row of the page list");

} // namespace

SettingsDialogNew::SettingsDialogNew(AppAPI* api, QWidget* parent) : QDialog(parent), m_api(api)
{
    // The resources must be registered before the window icon below is loaded from them.
    initShellResources();
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowIcon(QIcon(QStringLiteral(":/images/Veltis_Logo_Zovuva_Small_ENG_RGB.png")));
    // Without a given API the dialog builds its own from the app-server settings, parented to the
    // dialog so it is deleted with it.
    if (!m_api) {
        AppServerSettings* appServer = Settings::instance().appServer();
        m_ownApi = new AppAPI(appServer->baseUrl(), appServer->sslConfiguration(), this);
        m_api = m_ownApi;
    }

    m_pageList = new QListWidget(this);
    m_pageList->setObjectName(QStringLiteral("pageList"));
    m_pageList->addItems({QStringLiteral("Общие"), QStringLiteral("ККМ"), QStringLiteral("Эквайринг"),
                          QStringLiteral("Весы"), QStringLiteral("Дисплей покупателя"), QStringLiteral("ТС ПИоТ (ЕСМ)"),
                          QStringLiteral("ЛМ ЧЗ"), QStringLiteral("ЕГАИС"), QStringLiteral("Штрих-М Кассир 4.0")});
    // As wide as its longest row, so no row is cut.
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // For example, a 170-pixel longest row and a 1-pixel frame give 170 + 2 + 16 = 188, so the 190
    // minimum wins.
    m_pageList->setFixedWidth(
        qMax(ListWidth, m_pageList->sizeHintForColumn(0) + 2 * m_pageList->frameWidth() + ListPadding));
    m_pageStack = new QStackedWidget(this);
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));

    m_bindingWizard = new CashboxWizard(this);
    // Stored under General so that wizard(General) returns the binding wizard.
    m_devices[General].wizard = m_bindingWizard;
    // Pages enter the stack in list order, so each list row and its stack index match for the
    // currentRowChanged connection below.
    m_pageStack->addWidget(buildGeneralPage());

    addDevicePage(Crm, QStringLiteral("Подключить ККМ"), QStringLiteral("Отключить ККМ"), new CashboxWizardCrm(this));
    // Summary rows must come after addDevicePage for the same page, since that call creates the
    // connected face and its form.
    m_crmDriver = addSummaryRow(Crm, QStringLiteral("Драйвер:"), QStringLiteral("Неизвестен"), "crmDriver");
    m_crmCodeCash = addSummaryRow(Crm, QStringLiteral("Наличными:"), QStringLiteral("Неопределено"), "crmCodeCash");
    m_crmCodeCard = addSummaryRow(Crm, QStringLiteral("Картой:"), QStringLiteral("Неопределено"), "crmCodeCard");
    auto* testPrint = new QPushButton(QStringLiteral("Проверка печати"), this);
    testPrint->setObjectName(QStringLiteral("testPrintButton"));
    m_devices[Crm].summary->addRow(testPrint);
    connect(testPrint, &QPushButton::clicked, this, &SettingsDialogNew::testQrPrinting);

    addDevicePage(Paycard, QStringLiteral("Подключить эквайринг"), QStringLiteral("Отключить эквайринг"),
                  new CashboxWizardPaycard(this));
    m_paycardAcquiring =
        addSummaryRow(Paycard, QStringLiteral("Эквайринг:"), QStringLiteral("Не обнаружен"), "paycardAcquiring");
    m_paycardDetail1 = addSummaryRow(Paycard, QStringLiteral("Логин:"), QStringLiteral("TextLabel"), "paycardDetail1");
    m_paycardDetail2 = addSummaryRow(Paycard, QStringLiteral("Ридер:"), QStringLiteral("TextLabel"), "paycardDetail2");
    m_paycardDetail3 =
        addSummaryRow(Paycard, QStringLiteral("Тестовое подключение:"), QStringLiteral("TextLabel"), "paycardDetail3");

    addDevicePage(Scale, QStringLiteral("Подключить весы"), QStringLiteral("Отключить весы"),
                  new CashboxWizardScale(this));
    m_scaleDriver = addSummaryRow(Scale, QStringLiteral("Драйвер"), QStringLiteral("Неизвестен"), "scaleDriver");
    m_scalePort = addSummaryRow(Scale, QStringLiteral("Порт"), QStringLiteral("Неопределено"), "scalePort");
    m_scaleBaudRate = addSummaryRow(Scale, QStringLiteral("Скорость"), QStringLiteral("Неопределено"), "scaleBaudRate");

    addDevicePage(Display, QStringLiteral("Подключить дисплей покупателя"),
                  QStringLiteral("Отключить дисплей покупателя"), new CashboxWizardDisplay(this));
    m_displayDriver = addSummaryRow(Display, QStringLiteral("Драйвер"), QStringLiteral("Неизвестен"), "displayDriver");
    m_displayPort = addSummaryRow(Display, QStringLiteral("Порт"), QStringLiteral("Неопределено"), "displayPort");
    m_displayBaudRate =
        addSummaryRow(Display, QStringLiteral("Скорость порта"), QStringLiteral("Неопределено"), "displayBaudRate");

    addDevicePage(TSPIoT, QStringLiteral("Подключить ТС ПИоТ (ЕСМ)"), QStringLiteral("Отключить ТС ПИоТ"),
                  new CashboxWizardTSPIoT(this));
    m_tspiotAddress = addSummaryRow(TSPIoT, QStringLiteral("Адрес:"), QStringLiteral("Неопределено"), "tspiotAddress");

    addDevicePage(LMChZ, QStringLiteral("Подключить ЛМ ЧЗ"), QStringLiteral("Отключить ЛМ ЧЗ"),
                  new CashboxWizardLMChZ(this));
    m_lmToken = addSummaryRow(LMChZ, QStringLiteral("Токен УОТ:"), QStringLiteral("Неопределено"), "lmToken");
    m_lmAddress = addSummaryRow(LMChZ, QStringLiteral("Адрес:"), QStringLiteral("Неопределено"), "lmAddress");
    m_lmStatus = addSummaryRow(LMChZ, QStringLiteral("Статус:"), QStringLiteral("Неизвестен"), "lmStatus");
    // The status row and its caption start hidden. updateLMChZStatus only changes the text and
    // never shows them.
    m_lmStatus->hide();
    m_devices[LMChZ].summary->labelForField(m_lmStatus)->hide();

    addDevicePage(Egais, QStringLiteral("Подключить ЕГАИС"), QStringLiteral("Отключить ЕГАИС"),
                  new CashboxWizardEgais(this));
    m_egaisLogin = addSummaryRow(Egais, QStringLiteral("Логин:"), QStringLiteral("Неопределено"), "egaisLogin");
    m_egaisUtm = addSummaryRow(Egais, QStringLiteral("Адрес УТМ:"), QStringLiteral("Неопределено"), "egaisUtm");
    m_egaisFsrar = addSummaryRow(Egais, QStringLiteral("FSRAR_ID:"), QStringLiteral("Неопределено"), "egaisFsrar");

    addDevicePage(Shtrihm, QStringLiteral("Подключить Штрих-М Кассир"), QStringLiteral("Отключить Штрих-М Кассир"),
                  new CashboxWizardShtrihm(this));
    m_shtrihmPath =
        addSummaryRow(Shtrihm, QStringLiteral("Расположение файлов:"), QStringLiteral("Неопределено"), "shtrihmPath");
    m_shtrihmPullAuto = addSummaryRow(Shtrihm, QStringLiteral("Автоматически загружать настройки:"),
                                      QStringLiteral("Неопределено"), "shtrihmPullAuto");

    auto* pages = new QHBoxLayout;
    pages->addWidget(m_pageList);
    pages->addWidget(m_pageStack, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pages, 1);
    layout->addWidget(m_buttons);
    resize(720, 460);

    connect(m_pageList, &QListWidget::currentRowChanged, m_pageStack, &QStackedWidget::setCurrentIndex);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialogNew::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialogNew::reject);
    // Accepting the binding saves it at once and reloads the general page, so the organisation and
    // point labels show the new binding before OK.
    connect(m_bindingWizard, &QWizard::accepted, this, [this] {
        m_bindingWizard->saveSettings();
        refreshGeneralPage();
    });

    // Refreshing every page before opening the first makes each device page start on the face its
    // stored flag selects.
    refreshGeneralPage();
    for (int page = Crm; page < PageCount; ++page)
        refreshDevice(Page(page));
    openPage(General);
}

QWidget* SettingsDialogNew::buildGeneralPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("generalPage"));

    auto* server = new QGroupBox(QStringLiteral("Сервер Велтис.маркет"), page);
    m_scheme = new QComboBox(server);
    m_scheme->setObjectName(QStringLiteral("scheme"));
    m_scheme->addItems({QStringLiteral("http"), QStringLiteral("https")});
    m_host = new QLineEdit(server);
    m_host->setObjectName(QStringLiteral("host"));
    auto* serverRow = new QHBoxLayout(server);
    serverRow->addWidget(m_scheme);
    serverRow->addWidget(new QLabel(QStringLiteral("://"), server));
    serverRow->addWidget(m_host, 1);

    auto* http = new QGroupBox(QStringLiteral("HTTP Сервер"), page);
    m_port = new QSpinBox(http);
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setRange(MinimumPort, MaximumPort);
    auto* httpForm = new QFormLayout(http);
    httpForm->addRow(QStringLiteral("Порт"), m_port);

    auto* cache = new QGroupBox(QStringLiteral("Расположение кэша"), page);
    m_cachePath = new QLineEdit(cache);
    m_cachePath->setObjectName(QStringLiteral("cachePath"));
    m_cachePath->setReadOnly(true);
    auto* open = new QPushButton(QStringLiteral("Открыть"), cache);
    open->setObjectName(QStringLiteral("openCacheButton"));
    auto* cacheRow = new QHBoxLayout(cache);
    cacheRow->addWidget(m_cachePath, 1);
    cacheRow->addWidget(open);
    connect(open, &QPushButton::clicked, this, &SettingsDialogNew::selectCachePath);

    auto* binding = new QGroupBox(QStringLiteral("Привязка торговой точки"), page);
    m_organisation = new QLabel(binding);
    m_organisation->setObjectName(QStringLiteral("organisation"));
    m_pointOfSale = new QLabel(binding);
    m_pointOfSale->setObjectName(QStringLiteral("pointOfSale"));
    auto* bind = new QPushButton(QStringLiteral("Привязать"), binding);
    bind->setObjectName(QStringLiteral("bindButton"));
    auto* bindingForm = new QFormLayout(binding);
    bindingForm->addRow(QStringLiteral("Организация"), m_organisation);
    bindingForm->addRow(QStringLiteral("Точка"), m_pointOfSale);
    bindingForm->addRow(bind);
    connect(bind, &QPushButton::clicked, this, [this] {
        m_bindingWizard->restart();
        m_bindingWizard->show();
    });

    auto* updates = new QGroupBox(QStringLiteral("Автообновление"), page);
    m_autoupdate = new QCheckBox(QStringLiteral("Проверять обновления"), updates);
    m_autoupdate->setObjectName(QStringLiteral("autoupdate"));
    m_prerelease = new QCheckBox(QStringLiteral("Использовать предварительные версии"), updates);
    m_prerelease->setObjectName(QStringLiteral("prerelease"));
    auto* updatesColumn = new QVBoxLayout(updates);
    updatesColumn->addWidget(m_autoupdate);
    updatesColumn->addWidget(m_prerelease);

    auto* layout = new QVBoxLayout(page);
    for (QWidget* group : {server, http, cache, binding, updates})
        layout->addWidget(group);
    layout->addStretch(1);
    return page;
}

void SettingsDialogNew::addDevicePage(Page page, const QString& connectText, const QString& disconnectText,
                                      CashboxWizard* wizard)
{
    // Faces are added in a fixed order, 0 for disconnected and 1 for connected, which
    // refreshDevice and addSummaryRow rely on. The connect button only restarts and shows the
    // wizard: the device is connected when the wizard is accepted, while disconnect acts at once.
    DeviceFace& device = m_devices[page];
    device.wizard = wizard;
    device.faces = new QStackedWidget(this);
    // Object names carry the page number, so page 1 gives faces1, connectButton1 and
    // disconnectButton1.
    device.faces->setObjectName(QStringLiteral("faces%1").arg(int(page)));

    auto* disconnected = new QWidget(device.faces);
    device.connect = new QPushButton(connectText, disconnected);
    device.connect->setObjectName(QStringLiteral("connectButton%1").arg(int(page)));
    auto* face0 = new QVBoxLayout(disconnected);
    face0->addStretch(1);
    face0->addWidget(device.connect, 0, Qt::AlignCenter);
    face0->addStretch(1);

    auto* connected = new QWidget(device.faces);
    device.summary = new QFormLayout;
    device.disconnect = new QPushButton(disconnectText, connected);
    device.disconnect->setObjectName(QStringLiteral("disconnectButton%1").arg(int(page)));
    auto* face1 = new QVBoxLayout(connected);
    face1->addLayout(device.summary);
    face1->addStretch(1);
    face1->addWidget(device.disconnect, 0, Qt::AlignRight);

    device.faces->addWidget(disconnected);
    device.faces->addWidget(connected);
    m_pageStack->addWidget(device.faces);

    connect(device.connect, &QPushButton::clicked, wizard, [wizard] {
        wizard->restart();
        wizard->show();
    });
    connect(wizard, &QWizard::accepted, this, [this, page] { enableDevice(page); });
    connect(device.disconnect, &QPushButton::clicked, this, [this, page] { disableDevice(page); });
}

QLabel* SettingsDialogNew::addSummaryRow(Page page, const QString& caption, const QString& initialText,
                                         const QString& name)
{
    // Widget 1 is the connected face. The value is selectable so the user can copy it.
    QWidget* face = m_devices[page].faces->widget(1);
    auto* value = new QLabel(initialText, face);
    value->setObjectName(name);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // refreshPaycard and the LM row fetch this caption through labelForField and rely on it being
    // a QLabel.
    m_devices[page].summary->addRow(new QLabel(caption, face), value);
    return value;
}

void SettingsDialogNew::openPage(int index)
{
    // Out-of-range rows fall back to the general page, so openPage(-1) or openPage(PageCount)
    // shows row 0. The stack follows through currentRowChanged.
    m_pageList->setCurrentRow(index >= 0 && index < PageCount ? index : int(General));
}

QStackedWidget* SettingsDialogNew::faces(Page page) const
{
    return m_devices.value(page).faces;
}

QPushButton* SettingsDialogNew::connectButton(Page page) const
{
    return m_devices.value(page).connect;
}

QPushButton* SettingsDialogNew::disconnectButton(Page page) const
{
    return m_devices.value(page).disconnect;
}

CashboxWizard* SettingsDialogNew::wizard(Page page) const
{
    return m_devices.value(page).wizard;
}

bool SettingsDialogNew::isConnected(Page page) const
{
    const ConnectedFlag& flag = ConnectedFlags[page];
    // General has no read function and so never counts as connected.
    return flag.read && flag.read();
}

// --- Connect and disconnect ----------------------------------------------------

void SettingsDialogNew::enableDevice(Page page)
{
    // The flag is written first, then the wizard's settings, then the page is refreshed, so the
    // refreshed face already reads the new flag and values. This does not wait for OK, and a later
    // Cancel does not undo it.
    ConnectedFlags[page].write(true);
    m_devices[page].wizard->saveSettings();
    refreshDevice(page);
}

void SettingsDialogNew::disableDevice(Page page)
{
    // Only the flag is cleared and synced; the device's other stored settings are left as they
    // are.
    ConnectedFlags[page].write(false);
    Settings::instance().sync();
    refreshDevice(page);
}

void SettingsDialogNew::refreshDevice(Page page)
{
    switch (page) {
    case Crm:
        refreshCrm();
        break;
    case Paycard:
        refreshPaycard();
        break;
    case Scale:
        refreshScale();
        break;
    case Display:
        refreshDisplay();
        break;
    case TSPIoT:
        refreshTSPIoT();
        break;
    case LMChZ:
        refreshLMChZ();
        break;
    case Egais:
        refreshEgais();
        break;
    case Shtrihm:
        refreshShtrihm();
        break;
    // General has no faces, so it returns before the face switch.
    default:
        return;
    }
    // Face 1, the summary, when the stored flag is on; face 0, the connect button, otherwise.
    m_devices[page].faces->setCurrentIndex(isConnected(page) ? 1 : 0);
}

// --- Pages --------------------------------------------------------------------

void SettingsDialogNew::refreshGeneralPage()
{
    // Reloads every widget from the store, discarding unsaved edits on this page; the binding
    // wizard's acceptance calls it too.
    Settings& settings = Settings::instance();
    AppServerSettings* appServer = settings.appServer();
    const int scheme = m_scheme->findText(appServer->scheme());
    // findText gives -1 for a scheme not in the list, which falls back to index 0, "http".
    m_scheme->setCurrentIndex(scheme >= 0 ? scheme : 0);
    m_host->setText(appServer->host());
    m_port->setValue(settings.httpServer()->port());
    m_cachePath->setText(settings.cache()->cacheDirectory());
    TallyraSettings* tallyra = settings.tallyra();
    // Shown as the name followed by the id in brackets, for example "Shop (42)".
    m_organisation->setText(tallyra->orgName() + QStringLiteral(" (") + tallyra->clientId() + QStringLiteral(")"));
    m_pointOfSale->setText(tallyra->posName() + QStringLiteral(" (") + tallyra->posId() + QStringLiteral(")"));
    m_autoupdate->setChecked(tallyra->autoupdateOn());
    m_prerelease->setChecked(tallyra->autoupdatePrerelease());
}

void SettingsDialogNew::refreshCrm()
{
    CRMSettings* crm = Settings::instance().crm();
    const QString name = crmDriverName(crm->driver());
    // An unknown driver yields an empty name and leaves the previous text, which is the initial
    // placeholder at first.
    if (!name.isEmpty())
        m_crmDriver->setText(name);
    m_crmCodeCash->setText(QString::number(crm->codeCash()));
    m_crmCodeCard->setText(QString::number(crm->codeCard()));
}

void SettingsDialogNew::refreshPaycard()
{
    PaycardSettings* paycard = Settings::instance().paycard();
    const QString acquiring = paycard->acquiring();
    m_paycardAcquiring->setText(acquiring);
    QFormLayout* summary = m_devices[Paycard].summary;
    // Each detail row gets a new caption and text, and an empty caption hides both label and
    // value. The first acquirer name shows three rows, the second shows two with different
    // captions, and any other shows none. The cast succeeds because addSummaryRow makes every
    // caption a QLabel.
    const auto detail = [summary](QLabel* value, const QString& caption, const QString& text) {
        auto* label = qobject_cast<QLabel*>(summary->labelForField(value));
        label->setText(caption);
        value->setText(text);
        const bool shown = !caption.isEmpty();
        label->setVisible(shown);
        value->setVisible(shown);
    };
    if (acquiring == QLatin1String("PayMe")) {
        detail(m_paycardDetail1, QStringLiteral("Логин:"), paycard->paymeLogin());
        detail(m_paycardDetail2, QStringLiteral("Ридер:"), paycard->paymeDeviceName());
        detail(m_paycardDetail3, QStringLiteral("Тестовое подключение:"), yesNo(paycard->paymeTestEnv()));
    } else if (acquiring == QLatin1String("Ingenico (Arcus2)")) {
        detail(m_paycardDetail1, QStringLiteral("Расположение"), paycard->ingenicoArcuslibPath());
        detail(m_paycardDetail2, QStringLiteral("Код валюты"), paycard->ingenicoCurrencyCode());
        detail(m_paycardDetail3, QString(), QString());
    } else {
        detail(m_paycardDetail1, QString(), QString());
        detail(m_paycardDetail2, QString(), QString());
        detail(m_paycardDetail3, QString(), QString());
    }
}

void SettingsDialogNew::refreshScale()
{
    ScaleSettings* scale = Settings::instance().scale();
    // Type 2 shows the first driver name; every other value shows the second.
    m_scaleDriver->setText(scale->scaleType() == 2 ? QStringLiteral("Штрих") : QStringLiteral("CAS"));
    m_scalePort->setText(scale->port());
    m_scaleBaudRate->setText(QString::number(scale->baudRate()));
}

void SettingsDialogNew::refreshDisplay()
{
    CustomerDisplaySettings* display = Settings::instance().customerDisplay();
    // The driver is fixed text; only the port and speed come from the store.
    m_displayDriver->setText(QStringLiteral("Pinnacle CD7X"));
    m_displayPort->setText(display->portName());
    m_displayBaudRate->setText(QString::number(display->baudRate()));
}

void SettingsDialogNew::refreshTSPIoT()
{
    ChZSettings* chz = Settings::instance().chz();
    m_tspiotAddress->setText(chz->tspiotHost() + QStringLiteral(":") + QString::number(chz->tspiotPort()));
}

void SettingsDialogNew::refreshLMChZ()
{
    ChZSettings* chz = Settings::instance().chz();
    // The token opens the marking module to anyone who reads it off the screen:
    // only its beginning is shown, enough to tell which one is set.
    const QString token = chz->xApiKey();
    // An empty token shows the placeholder instead of a masked empty string.
    m_lmToken->setText(token.isEmpty() ? QStringLiteral("Неопределено") : Masking::secret(token));
    m_lmAddress->setText(chz->lmHost() + QStringLiteral(":") + QString::number(chz->lmPort()));
    m_lmStatus->setText(QStringLiteral("Неизвестен."));
}

void SettingsDialogNew::updateLMChZStatus(const QString& text)
{
    m_lmStatus->setText(text);
}

void SettingsDialogNew::refreshEgais()
{
    Settings& settings = Settings::instance();
    // The login on this page comes from the tallyra() group, not the egais() one.
    m_egaisLogin->setText(settings.tallyra()->login());
    m_egaisUtm->setText(settings.egais()->utmAddress());
    m_egaisFsrar->setText(settings.egais()->fsrarId());
}

void SettingsDialogNew::refreshShtrihm()
{
    ShtrihmSettings* shtrihm = Settings::instance().shtrihm();
    m_shtrihmPath->setText(shtrihm->path());
    m_shtrihmPullAuto->setText(yesNo(shtrihm->pullAuto()));
}

void SettingsDialogNew::selectCachePath()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_cachePath->text()));
}

// --- Test print -----------------------------------------------------------------

QUrl SettingsDialogNew::localServerUrl()
{
    // The same address as the start page, without a path: a server listening on every address is
    // reached through localhost.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(LocalPages::host());
    url.setPort(Settings::instance().httpServer()->port());
    return url;
}

void SettingsDialogNew::testQrPrinting()
{
    // The port is read from the store when clicked, so a port changed on the general page but not
    // yet saved with OK is not used.
    QUrl url = localServerUrl();
    url.setPath(SlipTestPath);
    tDebug() << "Ожидаю ответ от приложения... " << url.toString();
    // The local server gives up on a request after its longest execution time; so do we.
    const int limit = Settings::instance().httpServer()->maxExecutionTime();
    BackendClient client;
    // An empty POST; only reply.ok() decides which message box appears.
    const BackendReply reply = client.send(QNetworkRequest(url), QByteArrayLiteral("POST"), QByteArray(), limit);
    if (reply.ok()) {
        tDebug() << "QR code testing successful";
        QMessageBox::information(this, AppTitle, QStringLiteral("QR-код напечатан успешно."), QMessageBox::Ok);
    } else {
        tDebug() << "QR code testing failed";
        QMessageBox::warning(this, AppTitle, QStringLiteral("Ошибка при печати QR-кода."), QMessageBox::Ok);
    }
}

// --- OK and Cancel --------------------------------------------------------------

void SettingsDialogNew::writeGeneralPage()
{
    Settings& settings = Settings::instance();
    // The cache path field is read-only and not written back. The spin box already confines the
    // port to 1024–65535.
    settings.appServer()->setHost(m_host->text());
    settings.appServer()->setScheme(m_scheme->currentText());
    settings.httpServer()->setPort(m_port->value());
    settings.tallyra()->setAutoupdateOn(m_autoupdate->isChecked());
    settings.tallyra()->setAutoupdatePrerelease(m_prerelease->isChecked());
}

void SettingsDialogNew::writeFixedValues()
{
    Settings& settings = Settings::instance();
    // Overwritten on every OK, whatever the store held before.
    settings.tallyra()->setCashboxNumber(0);
    settings.appServer()->setIndexUrl(IndexUrl);
    settings.proxyServer()->setInternetProfile(0);
    settings.proxyServer()->setProxyTimeout(ProxyTimeoutMs);
    CacheSettings* cache = settings.cache();
    cache->setInetCheckTime(InetCheckTimeMs);
    cache->setInetCheckTimeout(InetCheckTimeoutMs);
    cache->setInetCheckRetryCount(1);
    ReferencesSettings* references = settings.references();
    references->setGoodsUpdateDelay(ReferencesDelayMs);
    references->setEditnullUpdateDelay(ReferencesDelayMs);
    references->setOutcomelistUpdateDelay(ReferencesDelayMs);
    references->setEditnullPushDelay(ReferencesDelayMs);
    references->setOutcomesPushDelay(ReferencesDelayMs);
    references->setReturningPushDelay(ReferencesDelayMs);
    // Values with defaults become stored values, where a support engineer can see and change them.
    LoggerSettings* logger = settings.logger();
    logger->setPath(logger->path());
    logger->setMaxLogfileSize(logger->maxLogfileSize());
    logger->setEncoding(logger->encoding());
    settings.crm()->setEmulatorEnabled(settings.crm()->emulatorEnabled());
    settings.egais()->setIgnoreSlipError(settings.egais()->ignoreSlipError());
    references->setGoodsUpdateInsertSleep(references->goodsUpdateInsertSleep());
    references->setOutcomelistUpdateInsertSleep(references->outcomelistUpdateInsertSleep());
}

void SettingsDialogNew::saveDevices()
{
    // Each device page appears exactly once. Every flag is written back with its current value,
    // and only connected devices have their wizard's settings saved, so a disconnected device's
    // wizard contents are not stored.
    for (const Page page : {Crm, Egais, LMChZ, TSPIoT, Scale, Display, Shtrihm, Paycard}) {
        const bool connected = isConnected(page);
        ConnectedFlags[page].write(connected);
        if (connected)
            m_devices[page].wizard->saveSettings();
    }
}

QJsonObject SettingsDialogNew::settingsReport()
{
    // Reads the store, not the widgets, so when called from accept it reports what saveDevices and
    // sync just wrote.
    Settings& settings = Settings::instance();
    const bool crm = settings.crm()->crmEnabled();
    const bool egais = settings.egais()->enabled();
    // "ccm" and "crm" carry the same value. For example, with only the cash register and EGAIS on,
    // both are true, "egais" is true, "egais_url" and "egais_fsrar" are added, and the other flags
    // are false.
    QJsonObject report{
        {QStringLiteral("url"), localServerUrl().toString()},
        {QStringLiteral("ccm"), crm},
        {QStringLiteral("crm"), crm},
        {QStringLiteral("egais"), egais},
        {QStringLiteral("scale"), settings.scale()->scaleEnabled()},
        {QStringLiteral("customer_display"), settings.customerDisplay()->customerDisplayEnabled()},
        {QStringLiteral("shtrihm"), settings.shtrihm()->shtrihmEnabled()},
        {QStringLiteral("paycard"), settings.paycard()->paycardEnabled()},
        {QStringLiteral("unstable"), settings.tallyra()->unstable()},
    };
    if (egais) {
        report.insert(QStringLiteral("egais_url"), settings.egais()->utmAddress());
        report.insert(QStringLiteral("egais_fsrar"), settings.egais()->fsrarId());
    }
    return report;
}

void SettingsDialogNew::reportToBackend()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QUrl bindingUrl = tallyra->ccmPosSetUrl();
    // No binding address, or one that does not parse, skips the report entirely.
    if (bindingUrl.isEmpty() || !bindingUrl.isValid())
        return;
    // A wait that runs out counts as a refused login: the settings are saved all the same.
    if (!m_api->login(tallyra->login(), tallyra->password(), m_reportTimeoutMs))
        return;

    BackendClient backend;
    // The backend may name the binding by path only: it is on the backend then.
    const QUrl url = backend.baseUrl().resolved(bindingUrl);
    // The request carries the session from the login just made.
    QNetworkRequest request = backend.request(url, m_api->session());
    request.setRawHeader("Content-Type", JsonContentType);
    const QByteArray document = QJsonDocument(settingsReport()).toJson(QJsonDocument::Indented);
    // The report holds only the local address, device flags and EGAIS identifiers, so it is logged
    // in full.
    tDebug() << "Отправляю настройки в Tallyra " << url.toString() << " " << QString::fromUtf8(document);
    const BackendReply reply = backend.send(request, QByteArrayLiteral("POST"), document, m_reportTimeoutMs);
    tDebug() << "Ответ от Tallyra получен. Error: " << BackendClient::errorName(reply.error)
             << ", status code: " << reply.status;
    // A failure is only logged; accept carries on and closes the dialog either way.
    if (reply.ok()) {
        tDebug() << QString::fromUtf8(reply.body);
        tDebug() << "Настройки в Tallyra успешно отправлены";
    } else {
        tCritical() << "Ошибка отправки настроек в Tallyra";
        tDebug() << QString::fromUtf8(reply.body);
    }
}

void SettingsDialogNew::accept()
{
    // The buttons stay disabled while the login and report wait, so OK or Cancel cannot be pressed
    // again meanwhile.
    m_buttons->setEnabled(false);
    writeGeneralPage();
    writeFixedValues();
    saveDevices();
    // Settings reach the store before the report, so a failed or timed-out report still leaves
    // them saved.
    Settings::instance().sync();
    tDebug() << "Настройки сохранены";
    reportToBackend();
    Settings::instance().sync();
    m_buttons->setEnabled(true);
    QDialog::accept();
}

void SettingsDialogNew::reject()
{
    // Nothing is written here, but connect and disconnect already stored their flags, and binding
    // its settings, when they happened.
    tDebug() << "Настройки отменены";
    QDialog::reject();
}
