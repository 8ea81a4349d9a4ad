/*
 * Builds the single-page wizards that set up each device of the cash desk: the register, customer
 * display, EGAIS link, payment terminal, scale, Shtrih-M file exchange and two local services.
 * Each page fills its widgets from Settings in its constructor and registers them as wizard
 * fields. Edits emit completeChanged(), so the page's isComplete() can re-gate the wizard's
 * buttons. DeviceWizard holds one page; its saveSettings() calls that page's save() and then syncs
 * Settings. Vendor windows and the PayMe reader scan run through a DeviceWorker made on first use,
 * and their results come back in a callback that has the page as context. The Pirit connection
 * dialog writes Settings itself when OK is pressed.
 */
#include "DeviceWizards.h"

#include "Fptr10.h"
#include "Log.h"
#include "DeviceWorker.h"
#include "PaymeSdk.h"
#include "Settings.h"
#include "ShtrihScale.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace {

// The reader search asks a USB and Bluetooth scan of the SDK.
constexpr int ReaderSearchTimeoutMs = 30000;
// A vendor's own settings window stays open for as long as the person at the desk takes.
constexpr int VendorWindowTimeoutMs = 30 * 60 * 1000;

// The acquirer names are both shown in the list and stored as the acquiring setting, and save()
// and isComplete() compare against them, so changing one of them stops an earlier stored value
// from matching.
const QString Payme = QStringLiteral("PayMe");
const QString Ingenico = QStringLiteral("Ingenico (Arcus2)");
const QString Sberbank = QStringLiteral("Сбербанк");
// Shown as the scale driver entry, and compared in save() to choose the scale type that is
// written.
const QString ShtrihScaleDriver = QStringLiteral("Штрих-М");
// Shown in the Ingenico path field when no library path is stored yet, and named in that field's
// caption.
const QString DefaultArcusPath = QStringLiteral("C:/Arcus2");
const QString DefaultShtrihmPath = QStringLiteral("C:\\shtrihm");
const QString DefaultServiceHost = QStringLiteral("localhost");
// Upper bound of the port validator in portField(), the largest TCP port number.
constexpr int PortLimit = 65535;
constexpr int MinimumWizardWidth = 640;
constexpr int MinimumWizardHeight = 400;
// Payment type codes of the register.
constexpr int PaymentCodeLimit = 255;

// These are the driver codes that PageCrm reads from and writes to the register settings, and
// findData() matches them against the stored value. Changing a number therefore stops a stored
// driver from being found. NoDriver is what driver() returns when nothing is selected.
enum CrmDriver : uint { NoDriver = 0, EmulatorDriver = 1, PiritDriver = 5, ShtrihmDriver = 6, Atol10Driver = 7 };

// registerField() takes the change signal as an old-style signature string, so these two are
// reused by every combobox field below.
const char* const TextChanged = SIGNAL(currentTextChanged(QString));
const char* const IndexChanged = SIGNAL(currentIndexChanged(int));

// Lists the names of the subkeys under the OPOS fiscal printer registry key, which fill the
// register page's OPOS choice. Other platforms get an empty list, which leaves that combobox
// empty.
QStringList oposFiscalPrinters()
{
#ifdef Q_OS_WIN
    QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\FiscalPrinter"),
                       QSettings::NativeFormat);
    return registry.childGroups();
#else
    return {};
#endif
}

// Makes a read-only combobox of `entries` and selects `current` by exact text. When `current` is
// absent, for example a stored baud rate of 115200 given a list that stops at 57600, the first
// entry added stays selected.
QComboBox* textList(const QStringList& entries, const QString& current, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->addItems(entries);
    const int at = list->findText(current);
    if (at >= 0)
        list->setCurrentIndex(at);
    return list;
}

// The validator holds typed text to whole numbers up to PortLimit but still allows an empty field,
// which is why the pages test for emptiness themselves.
QLineEdit* portField(const QString& value, QWidget* parent)
{
    auto* field = new QLineEdit(value, parent);
    field->setValidator(new QIntValidator(0, PortLimit, field));
    return field;
}

// A directory chooser titled "Open Directory", starting at `start`.
QString chooseDirectory(QWidget* parent, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Open Directory"), start);
}

} // namespace

// The combobox is editable and `current` is set as its text even when no such port is present now.
// A stored port that is unplugged therefore stays visible and is saved unchanged.
QComboBox* serialPortList(const QString& current, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setEditable(true);
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports)
        list->addItem(port.portName());
    list->setCurrentText(current);
    return list;
}

// The wizard has just the one page given, under DevicePageId, and it starts there, so it opens
// straight on the device page without the login and list pages.
DeviceWizard::DeviceWizard(DevicePage* page, QWidget* parent) : CashboxWizard(parent), m_page(page)
{
    setWindowTitle(page->title());
    setMinimumSize(MinimumWizardWidth, MinimumWizardHeight);
    setPage(DevicePageId, page);
    setStartId(DevicePageId);
}

// The page's save() only sets values on the settings objects. sync() comes after it so that what
// it flushes includes those values.
void DeviceWizard::saveSettings()
{
    m_page->save();
    Settings::instance().sync();
}

// --- Register ---------------------------------------------------------------

QString crmDriverName(uint driver)
{
    // Labels for the codes listed in CrmDriver. Any other code, NoDriver included, gets an empty
    // string.
    switch (driver) {
    case EmulatorDriver:
        return QStringLiteral("Эмулятор");
    case PiritDriver:
        return QStringLiteral("VIKI PRINT");
    case ShtrihmDriver:
        return QStringLiteral("ШТРИХ-М (Встроенный)");
    case Atol10Driver:
        return QStringLiteral("АТОЛ v10");
    default:
        return QString();
    }
}

// The emulator is offered only when it is enabled or is already the stored driver, so a desk that
// uses it still shows it as selected. findData() returns -1 when the stored driver is not listed
// (for example NoDriver, 0), which leaves nothing selected, so driver() reads NoDriver and the
// page stays incomplete until a driver is picked.
PageCrm::PageCrm(QWidget* parent) : DevicePage(parent)
{
    setTitle(QStringLiteral("Настройка ККМ"));
    CRMSettings* crm = Settings::instance().crm();
    const uint stored = crm->driver();
    m_driver = new QComboBox(this);
    m_driver->setObjectName(QStringLiteral("crm_driver"));
    if (crm->emulatorEnabled() || stored == EmulatorDriver)
        m_driver->addItem(crmDriverName(EmulatorDriver), uint(EmulatorDriver));
    for (const uint driver : {Atol10Driver, ShtrihmDriver, PiritDriver})
        m_driver->addItem(crmDriverName(driver), driver);
    m_driver->setCurrentIndex(m_driver->findData(stored));
    m_driverSettings = new QPushButton(QStringLiteral("Настройки драйвера"), this);
    m_driverSettings->setObjectName(QStringLiteral("crm_driver_settings"));
    m_codeCash = new QSpinBox(this);
    m_codeCash->setObjectName(QStringLiteral("crm_code_cash"));
    m_codeCash->setRange(0, PaymentCodeLimit);
    m_codeCash->setValue(crm->codeCash());
    m_codeCard = new QSpinBox(this);
    m_codeCard->setObjectName(QStringLiteral("crm_code_card"));
    m_codeCard->setRange(0, PaymentCodeLimit);
    m_codeCard->setValue(crm->codeCard());
    m_oposName = new QComboBox(this);
    m_oposName->setObjectName(QStringLiteral("crm_opos_name"));
    // The OPOS name is registered as a field, and its list comes from oposFiscalPrinters().
    m_oposName->addItems(oposFiscalPrinters());

    auto* driverRow = new QHBoxLayout;
    driverRow->addWidget(m_driver, 1);
    driverRow->addWidget(m_driverSettings);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Драйвер"), driverRow);
    layout->addRow(QStringLiteral("Наличные"), m_codeCash);
    layout->addRow(QStringLiteral("Карта"), m_codeCard);
    layout->addRow(QStringLiteral("Выбор ККМ"), m_oposName);

    // The driver field reads the item data, that is the CrmDriver code, rather than the shown
    // label.
    registerField(QStringLiteral("crm_driver"), m_driver, "currentData", IndexChanged);
    registerField(QStringLiteral("crm_code_cash"), m_codeCash);
    registerField(QStringLiteral("crm_code_card"), m_codeCard);
    registerField(QStringLiteral("crm_opos_name"), m_oposName, "currentText", TextChanged);

    // Only Pirit and ATOL v10 have a settings window in openDriverSettings(), so the button is
    // enabled for just those two. The page re-checks completeness on every driver change.
    const auto driverChanged = [this] {
        const uint selected = driver();
        m_driverSettings->setEnabled(selected == PiritDriver || selected == Atol10Driver);
        emit completeChanged();
    };
    connect(m_driver, QOverload<int>::of(&QComboBox::currentIndexChanged), this, driverChanged);
    connect(m_driverSettings, &QPushButton::clicked, this, &PageCrm::openDriverSettings);
    // Run once now so that the button state matches the driver selected from storage before any
    // change.
    driverChanged();
}

uint PageCrm::driver() const
{
    // Every entry carries a known driver; no selection reads as NoDriver.
    return m_driver->currentData().toUInt();
}

// Any listed driver counts as complete. Only an empty selection, which reads as NoDriver, holds
// the page back.
bool PageCrm::isComplete() const
{
    return driver() != NoDriver;
}

// The ATOL window runs through a worker, while the Pirit dialog is window-modal and deletes itself
// when closed. That dialog saves to Settings on OK no matter how the wizard itself ends.
void PageCrm::openDriverSettings()
{
    if (driver() == Atol10Driver) {
        atolSettings();
    } else if (driver() == PiritDriver) {
        auto* dialog = new PageCrmSettingsPirit(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
}

void PageCrm::atolSettings()
{
    // The library is made, shown and let go in a thread of its own: the dialog never waits for it.
    if (!m_driverWindow)
        m_driverWindow = new DeviceWorker(QStringLiteral("atol-settings"), this);
    // The native id of the wizard window, or of the page when it has no wizard, is handed to the
    // library as the owner of its properties window.
    const quintptr window = quintptr(wizard() ? wizard()->winId() : winId());
    struct Shown
    {
        bool shown = false;
        QString problem;
        QString settings;
    };
    // The lambda returns a Shown. shown is set only after the properties window has been shown and
    // its settings read. Any failure before that leaves shown false with problem filled in, either
    // by createLibrary() or from errorDescription() when create() returns non-zero.
    const bool started = m_driverWindow->call<QObject>(
        QStringLiteral("properties"), VendorWindowTimeoutMs,
        [window](QObject*) {
            Shown shown;
            const std::unique_ptr<Fptr10Api> library = Fptr10::createLibrary(&shown.problem);
            if (!library)
                return shown;
            if (library->create() != 0) {
                shown.problem = library->errorDescription();
                return shown;
            }
            library->showProperties(window);
            shown.settings = library->settings();
            shown.shown = true;
            // destroy() is called only after a successful create(), once settings() has been read.
            library->destroy();
            return shown;
        },
        this,
        [](DeviceWorker::Outcome outcome, const Shown& shown) {
            // For any outcome other than Finished the Shown value is not used, and a warning
            // naming the window timeout is logged instead.
            if (outcome != DeviceWorker::Outcome::Finished) {
                tWarning() << "Окно настроек драйвера АТОЛ не закрылось за " << VendorWindowTimeoutMs << " msec";
                return;
            }
            if (!shown.shown) {
                tWarning() << shown.problem;
                return;
            }
            tDebug() << "after atol10 driver settings";
            // The ATOL device settings are stored only when the window was actually shown. A
            // library or create() failure just logs its problem.
            Settings::instance().crmAtol10()->setDeviceSettings(shown.settings);
        });
    // call() returned false, which is logged as the settings window already being open, and
    // nothing new is started.
    if (!started)
        tDebug() << "Окно настроек драйвера АТОЛ уже открыто";
}

// Reads the stored port and baud rate. A baud rate missing from the list shows as 4800, its first
// entry, and would be saved as 4800 if OK is pressed unchanged.
PageCrmSettingsPirit::PageCrmSettingsPirit(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройки подключения Viki Print"));
    CrmPiritSettings* pirit = Settings::instance().crmPirit();
    m_port = serialPortList(pirit->portname(), this);
    m_port->setObjectName(QStringLiteral("pirit_port"));
    m_baudRate = textList({QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                           QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")},
                          QString::number(pirit->baudrate()), this);
    m_baudRate->setObjectName(QStringLiteral("pirit_baud_rate"));
    auto* group = new QGroupBox(QStringLiteral("Подключение"), this);
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Порт"), m_port);
    form->addRow(QStringLiteral("Скорость"), m_baudRate);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

// Writes the port and baud rate and syncs straight away, so OK here takes effect even if the
// wizard is later cancelled. toInt() turns the chosen text into the rate, for example "19200" into
// 19200.
void PageCrmSettingsPirit::accept()
{
    CrmPiritSettings* pirit = Settings::instance().crmPirit();
    pirit->setPortname(m_port->currentText());
    pirit->setBaudrate(m_baudRate->currentText().toInt());
    Settings::instance().sync();
    QDialog::accept();
}

// The driver is taken from driver() rather than the field, and the cash and card payment codes are
// limited to 0..PaymentCodeLimit by their spin boxes.
void PageCrm::save()
{
    CRMSettings* crm = Settings::instance().crm();
    crm->setDriver(driver());
    crm->setCodeCash(field(QStringLiteral("crm_code_cash")).toInt());
    crm->setCodeCard(field(QStringLiteral("crm_code_card")).toInt());
    // A new register knows none of the old one's operators.
    crm->setOperators({});
}

// --- Customer display -------------------------------------------------------

PageDisplay::PageDisplay(QWidget* parent) : DevicePage(parent)
{
    // The driver is fixed, so only the port and baud rate are fields. Both come from storage and
    // are written back by save().
    setTitle(QStringLiteral("Настройка дисплея пользователя"));
    CustomerDisplaySettings* display = Settings::instance().customerDisplay();
    m_port = serialPortList(display->portName(), this);
    m_port->setObjectName(QStringLiteral("customer_display_port"));
    m_baudRate = textList({QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                           QStringLiteral("38400"), QStringLiteral("57600")},
                          QString::number(display->baudRate()), this);
    m_baudRate->setObjectName(QStringLiteral("customer_display_baud_rate"));
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Драйвер"), new QLabel(QStringLiteral("Pinnacle CD7X"), this));
    layout->addRow(QStringLiteral("Порт"), m_port);
    layout->addRow(QStringLiteral("Скорость порта"), m_baudRate);
    registerField(QStringLiteral("customer_display_port"), m_port, "currentText", TextChanged);
    registerField(QStringLiteral("customer_display_baud_rate"), m_baudRate, "currentText", TextChanged);
    connect(m_port, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
    connect(m_baudRate, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
}

// An editable port box can be cleared by typing, which makes the page incomplete. The baud list is
// read-only, so its check only fails while the list has no selection.
bool PageDisplay::isComplete() const
{
    return !m_port->currentText().isEmpty() && !m_baudRate->currentText().isEmpty();
}

void PageDisplay::save()
{
    CustomerDisplaySettings* display = Settings::instance().customerDisplay();
    display->setPortName(field(QStringLiteral("customer_display_port")).toString());
    // The baud field holds the chosen text, and toInt() turns it into the number that is stored.
    display->setBaudRate(field(QStringLiteral("customer_display_baud_rate")).toInt());
}

// --- EGAIS ------------------------------------------------------------------

PageEgais::PageEgais(QWidget* parent) : DevicePage(parent)
{
    // The UTM address is split into a scheme box and the rest. The rest defaults to localhost:8080
    // with http when nothing is stored. The FSRAR id is always filled from storage.
    setTitle(QStringLiteral("Настройка соединения с ЕГАИС"));
    EgaisSettings* egais = Settings::instance().egais();
    m_scheme = textList({QStringLiteral("http"), QStringLiteral("https")}, QString(), this);
    m_scheme->setObjectName(QStringLiteral("egais_utm_scheme"));
    m_address = new QLineEdit(QStringLiteral("localhost:8080"), this);
    m_address->setObjectName(QStringLiteral("egais_utm_address"));
    m_fsrarId = new QLineEdit(egais->fsrarId(), this);
    m_fsrarId->setObjectName(QStringLiteral("egais_fsrar_id"));
    const QString stored = egais->utmAddress();
    if (!stored.isEmpty()) {
        const QUrl url(stored);
        m_scheme->setCurrentText(url.scheme());
        QString address = url.toString(QUrl::RemoveScheme);
        if (address.startsWith(QLatin1String("//")))
            address.remove(0, 2);
        m_address->setText(address);
    }
    auto* address = new QHBoxLayout;
    address->addWidget(m_scheme);
    address->addWidget(new QLabel(QStringLiteral("://"), this));
    address->addWidget(m_address, 1);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Адрес УТМ"), address);
    layout->addRow(QStringLiteral("FSRAR_ID"), m_fsrarId);
    registerField(QStringLiteral("egais_utm_scheme"), m_scheme, "currentText", TextChanged);
    registerField(QStringLiteral("egais_utm_address"), m_address);
    registerField(QStringLiteral("egais_fsrar_id"), m_fsrarId);
    connect(m_address, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_fsrarId, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

// The scheme is not checked because the read-only box always has one of its two entries selected.
bool PageEgais::isComplete() const
{
    return !m_address->text().isEmpty() && !m_fsrarId->text().isEmpty();
}

void PageEgais::save()
{
    EgaisSettings* egais = Settings::instance().egais();
    egais->setUtmAddress(field(QStringLiteral("egais_utm_scheme")).toString() + QStringLiteral("://") +
                         field(QStringLiteral("egais_utm_address")).toString());
    egais->setFsrarId(field(QStringLiteral("egais_fsrar_id")).toString());
}

// --- Payment terminal -------------------------------------------------------

PagePaycard::PagePaycard(QWidget* parent) : DevicePage(parent)
{
    // One combobox picks the acquirer, and a stacked widget shows that acquirer's panel. The
    // panels are added in the same order as the names (PayMe, Ingenico, Sberbank), which is what
    // lets the combobox index drive the stack directly.
    setTitle(QStringLiteral("Настройка эквайринга"));
    PaycardSettings* paycard = Settings::instance().paycard();
    m_acquiring = textList({Payme, Ingenico, Sberbank}, paycard->acquiring(), this);
    m_acquiring->setObjectName(QStringLiteral("paycard_acquiring"));
    m_panels = new QStackedWidget(this);

    auto* payme = new QWidget(m_panels);
    m_paymeLogin = new QLineEdit(paycard->paymeLogin(), payme);
    m_paymeLogin->setObjectName(QStringLiteral("paycard_payme_login"));
    m_paymePassword = new QLineEdit(paycard->paymePassword(), payme);
    m_paymePassword->setObjectName(QStringLiteral("paycard_payme_password"));
    m_paymePassword->setEchoMode(QLineEdit::Password);
    m_paymeTestEnv = new QCheckBox(QStringLiteral("Тестовое подключение"), payme);
    m_paymeTestEnv->setObjectName(QStringLiteral("paycard_payme_test_env"));
    m_paymeTestEnv->setChecked(paycard->paymeTestEnv());
    m_reader = new QComboBox(payme);
    m_reader->setObjectName(QStringLiteral("paycard_payme_device"));
    // The reader list starts with the stored reader alone, its name shown and its id as data,
    // until a search replaces it.
    m_reader->addItem(paycard->paymeDeviceName(), paycard->paymeDeviceId());
    m_search = new QPushButton(QStringLiteral("Поиск..."), payme);
    m_search->setObjectName(QStringLiteral("paycard_payme_search"));
    auto* readerRow = new QHBoxLayout;
    readerRow->addWidget(m_reader, 1);
    readerRow->addWidget(m_search);
    auto* paymeForm = new QFormLayout(payme);
    paymeForm->addRow(QStringLiteral("Логин:"), m_paymeLogin);
    paymeForm->addRow(QStringLiteral("Пароль:"), m_paymePassword);
    paymeForm->addRow(QString(), m_paymeTestEnv);
    paymeForm->addRow(QStringLiteral("Ридер:"), readerRow);

    auto* ingenico = new QWidget(m_panels);
    m_currencyCode = new QLineEdit(paycard->ingenicoCurrencyCode(), ingenico);
    m_currencyCode->setObjectName(QStringLiteral("ingenico_cur_code"));
    const QString libraryPath = paycard->ingenicoArcuslibPath();
    // An empty stored path falls back to DefaultArcusPath, so the field is not empty on a first
    // setup.
    m_libraryPath = new QLineEdit(libraryPath.isEmpty() ? DefaultArcusPath : libraryPath, ingenico);
    m_libraryPath->setObjectName(QStringLiteral("ingenico_lib_path"));
    auto* browse = new QPushButton(QStringLiteral("..."), ingenico);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_libraryPath, 1);
    pathRow->addWidget(browse);
    auto* ingenicoForm = new QFormLayout(ingenico);
    // The two-line caption of the path leaves the field no room beside it.
    ingenicoForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
    ingenicoForm->addRow(QStringLiteral("Код принимаемой валюты"), m_currencyCode);
    ingenicoForm->addRow(QStringLiteral("Расположение библиотеки Arcus2\n(C:/Arcus2 по умолчанию)"), pathRow);

    auto* sberbank = new QLabel(QStringLiteral("Терминал будет обнаружен и подключен автоматически."), m_panels);
    sberbank->setWordWrap(true);
    sberbank->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_panels->addWidget(payme);
    m_panels->addWidget(ingenico);
    m_panels->addWidget(sberbank);
    // A stored acquirer missing from the list leaves PayMe selected, so the PayMe panel shows.
    m_panels->setCurrentIndex(m_acquiring->currentIndex());

    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Эквайринг:"), m_acquiring);
    layout->addRow(m_panels);

    registerField(QStringLiteral("paycard_acquiring"), m_acquiring, "currentText", TextChanged);
    registerField(QStringLiteral("paycard_payme_login"), m_paymeLogin);
    registerField(QStringLiteral("paycard_payme_password"), m_paymePassword);
    registerField(QStringLiteral("paycard_payme_test_env"), m_paymeTestEnv);
    registerField(QStringLiteral("paycard_payme_device_name"), m_reader, "currentText", TextChanged);
    // The reader is registered twice on the same combobox: once by its shown text as the device
    // name and once by its item data as the device id.
    registerField(QStringLiteral("paycard_payme_device_id"), m_reader, "currentData", IndexChanged);
    registerField(QStringLiteral("ingenico_cur_code"), m_currencyCode);
    registerField(QStringLiteral("ingenico_lib_path"), m_libraryPath);

    connect(m_acquiring, QOverload<int>::of(&QComboBox::currentIndexChanged), m_panels,
            &QStackedWidget::setCurrentIndex);
    // The search button is enabled only for PayMe, and searchReaders() also returns at once for
    // any other acquirer.
    connect(m_acquiring, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        m_search->setEnabled(m_acquiring->currentText() == Payme);
        emit completeChanged();
    });
    for (QLineEdit* edit : {m_paymeLogin, m_paymePassword, m_currencyCode, m_libraryPath})
        connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_reader, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &QWizardPage::completeChanged);
    connect(m_search, &QPushButton::clicked, this, &PagePaycard::searchReaders);
    connect(browse, &QPushButton::clicked, this, &PagePaycard::chooseLibraryPath);
}

bool PagePaycard::isComplete() const
{
    const QString acquiring = m_acquiring->currentText();
    if (acquiring == Payme)
        // The list starts with the stored reader, a blank entry when none was chosen: that is no selection.
        return !m_paymeLogin->text().isEmpty() && !m_paymePassword->text().isEmpty() &&
               !m_reader->currentData().toString().isEmpty();
    if (acquiring == Ingenico)
        return !m_currencyCode->text().isEmpty() && !m_libraryPath->text().isEmpty();
    // Sberbank has no fields to fill, so it is always complete.
    return true;
}

// The list is cleared before the scan, so the page stays incomplete until a reader arrives. The
// busy cursor and the disabled button are undone either in the callback or at once when call()
// does not start.
void PagePaycard::searchReaders()
{
    if (m_acquiring->currentText() != Payme)
        return;
    m_search->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_reader->clear();
    // The SDK is made, asked and let go in a thread of its own: the dialog never waits for it.
    if (!m_readerSearch)
        m_readerSearch = new DeviceWorker(QStringLiteral("payme-readers"), this);
    struct Found
    {
        bool sdk = false;
        QString error;
        QList<PaymeDevice> readers;
    };
    const bool started = m_readerSearch->call<QObject>(
        QStringLiteral("readers"), ReaderSearchTimeoutMs,
        [](QObject*) {
            Found found;
            const std::unique_ptr<PaymeSdk> sdk = PaymeSdk::create(&found.error);
            found.sdk = sdk != nullptr;
            const int count = sdk ? sdk->getAvailableDevices() : 0;
            for (int index = 0; index < count; ++index)
                found.readers << sdk->getAvailableDevice(index);
            return found;
        },
        this,
        [this](DeviceWorker::Outcome outcome, const Found& found) {
            if (outcome != DeviceWorker::Outcome::Finished || !found.sdk)
                tWarning() << "PayMe SDK недоступен: ридеры не найдены " << found.error;
            for (const PaymeDevice& reader : found.readers) {
                // A reader named "R1" with an empty detail and id "abc" is listed as "R1 (abc)",
                // and its id goes in as the item data.
                const QString detail = reader.detail.isEmpty() ? reader.id : reader.detail;
                m_reader->addItem(QStringLiteral("%1 (%2)").arg(reader.name, detail), reader.id);
            }
            // Whatever readers were found, the cursor is restored, the button re-enabled and
            // completeness re-checked, so an empty result still leaves the page usable.
            QApplication::restoreOverrideCursor();
            m_search->setEnabled(true);
            emit completeChanged();
        });
    if (!started) {
        QApplication::restoreOverrideCursor();
        m_search->setEnabled(true);
    }
}

// The chooser starts at C:/ when the field is empty. Cancelling returns an empty string, which
// leaves the field as it was. The chosen path is kept as the dialog gives it, unlike the Shtrih-M
// page, which converts it to native separators.
void PagePaycard::chooseLibraryPath()
{
    const QString current = m_libraryPath->text();
    const QString chosen = chooseDirectory(this, current.isEmpty() ? QStringLiteral("C:/") : current);
    if (!chosen.isEmpty())
        m_libraryPath->setText(chosen);
}

// Only the chosen acquirer's fields are written, so the stored values of the other acquirers stay
// as they were.
void PagePaycard::save()
{
    PaycardSettings* paycard = Settings::instance().paycard();
    const QString acquiring = field(QStringLiteral("paycard_acquiring")).toString();
    paycard->setAcquiring(acquiring);
    if (acquiring == Payme) {
        paycard->setPaymeLogin(field(QStringLiteral("paycard_payme_login")).toString());
        paycard->setPaymePassword(field(QStringLiteral("paycard_payme_password")).toString());
        paycard->setPaymeTestEnv(field(QStringLiteral("paycard_payme_test_env")).toBool());
        paycard->setPaymeDeviceName(field(QStringLiteral("paycard_payme_device_name")).toString());
        paycard->setPaymeDeviceId(field(QStringLiteral("paycard_payme_device_id")).toString());
    } else if (acquiring == Ingenico) {
        paycard->setIngenicoArcuslibPath(field(QStringLiteral("ingenico_lib_path")).toString());
        paycard->setIngenicoCurrencyCode(field(QStringLiteral("ingenico_cur_code")).toString());
    }
}

// --- Scale ------------------------------------------------------------------

PageScale::PageScale(QWidget* parent) : DevicePage(parent)
{
    // A stored scale type of 2 shows Shtrih-M, and any other type shows CAS. The baud rates go
    // from 1200 up to 115200.
    setTitle(QStringLiteral("Настройка весов"));
    ScaleSettings* scale = Settings::instance().scale();
    // The driver stored before is shown, so that changing only the port keeps it.
    m_driver = textList({QStringLiteral("CAS"), ShtrihScaleDriver},
                        scale->scaleType() == 2 ? ShtrihScaleDriver : QStringLiteral("CAS"), this);
    m_driver->setObjectName(QStringLiteral("driver_combobox"));
    m_port = serialPortList(scale->port(), this);
    m_port->setObjectName(QStringLiteral("scale_port"));
    m_baudRate =
        textList({QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")},
                 QString::number(scale->baudRate()), this);
    m_baudRate->setObjectName(QStringLiteral("scale_boud_rate"));
    auto* settings = new QPushButton(QStringLiteral("Открыть настройки весов Штрих-М"), this);
    settings->setObjectName(QStringLiteral("scale_settings"));
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Драйвер"), m_driver);
    layout->addRow(QStringLiteral("Порт"), m_port);
    layout->addRow(QStringLiteral("Скорость"), m_baudRate);
    layout->addRow(settings);
    registerField(QStringLiteral("driver_combobox"), m_driver, "currentText", TextChanged);
    registerField(QStringLiteral("scale_port"), m_port, "currentText", TextChanged);
    registerField(QStringLiteral("scale_boud_rate"), m_baudRate, "currentText", TextChanged);
    connect(m_port, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
    connect(m_baudRate, &QComboBox::currentTextChanged, this, &QWizardPage::completeChanged);
    connect(settings, &QPushButton::clicked, this, &PageScale::openShtrihSettings);
}

void PageScale::openShtrihSettings()
{
    // The driver's window is made, shown and let go in a thread of its own: the dialog never waits for it.
    if (!m_driverWindow)
        m_driverWindow = new DeviceWorker(QStringLiteral("scale-settings"), this);
    // The callback's value is ignored. Only an outcome other than Finished is logged, as the
    // window staying open past VendorWindowTimeoutMs.
    const bool started = m_driverWindow->call<QObject>(
        QStringLiteral("properties"), VendorWindowTimeoutMs,
        [](QObject*) {
            ShtrihScale::openSettings();
            return true;
        },
        this,
        [](DeviceWorker::Outcome outcome, bool) {
            if (outcome != DeviceWorker::Outcome::Finished)
                tWarning() << "Окно настроек весов Штрих-М не закрылось за " << VendorWindowTimeoutMs << " msec";
        });
    // call() returned false, which is logged as the scale settings window already being open.
    if (!started)
        tDebug() << "Окно настроек весов Штрих-М уже открыто";
}

// A stored baud rate missing from the list also lands on that first entry, which leaves the page
// incomplete until a rate is picked.
bool PageScale::isComplete() const
{
    // The scales do not work at 1200 baud, the first entry.
    return !m_port->currentText().isEmpty() && m_baudRate->currentIndex() > 0;
}

void PageScale::save()
{
    ScaleSettings* scale = Settings::instance().scale();
    scale->setPort(field(QStringLiteral("scale_port")).toString());
    scale->setBaudRate(field(QStringLiteral("scale_boud_rate")).toInt());
    // Stores 2 for Shtrih-M and 1 for CAS, the same mapping the constructor reads back.
    scale->setScaleType(field(QStringLiteral("driver_combobox")).toString() == ShtrihScaleDriver ? 2 : 1);
}

// --- Shtrih-M exchange ------------------------------------------------------

PageShtrihm::PageShtrihm(QWidget* parent) : DevicePage(parent)
{
    // An empty stored path falls back to DefaultShtrihmPath. The chosen directory is written with
    // native separators, like that default.
    setTitle(QStringLiteral("Настройка Штрих-М Кассир"));
    ShtrihmSettings* shtrihm = Settings::instance().shtrihm();
    const QString path = shtrihm->path();
    m_path = new QLineEdit(path.isEmpty() ? DefaultShtrihmPath : path, this);
    m_path->setObjectName(QStringLiteral("shtrihm_files_path"));
    auto* choose = new QPushButton(QStringLiteral("Выбрать"), this);
    m_pullAuto = new QCheckBox(QStringLiteral("Автоматически загружать настройки"), this);
    m_pullAuto->setObjectName(QStringLiteral("shtrihm_pull_auto"));
    m_pullAuto->setChecked(shtrihm->pullAuto());
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(choose);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Расположение файлов"), pathRow);
    layout->addRow(QString(), m_pullAuto);
    registerField(QStringLiteral("shtrihm_files_path"), m_path);
    registerField(QStringLiteral("shtrihm_pull_auto"), m_pullAuto);
    connect(m_path, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString chosen = chooseDirectory(this, m_path->text());
        if (!chosen.isEmpty())
            m_path->setText(QDir::toNativeSeparators(chosen));
    });
}

// Only the path is required. The auto-load checkbox may be either way.
bool PageShtrihm::isComplete() const
{
    return !m_path->text().isEmpty();
}

void PageShtrihm::save()
{
    ShtrihmSettings* shtrihm = Settings::instance().shtrihm();
    shtrihm->setPath(field(QStringLiteral("shtrihm_files_path")).toString());
    shtrihm->setPullAuto(field(QStringLiteral("shtrihm_pull_auto")).toBool());
    // The defaults become stored values, where a support engineer can see and change them.
    shtrihm->setPushDelay(shtrihm->pushDelay());
    shtrihm->setPullDelay(shtrihm->pullDelay());
    shtrihm->setPullFilename(shtrihm->pullFilename());
    shtrihm->setPullFlagFilename(shtrihm->pullFlagFilename());
    shtrihm->setPushFlagFilename(shtrihm->pushFlagFilename());
}

// --- Local services: marking module and TS PIoT ---------------------------

ServicePage::ServicePage(const QString& prefix, const QString& defaultPort, QWidget* parent) : DevicePage(parent)
{
    // The host defaults to localhost and the port to the default each subclass gives. The fields
    // are named prefix_host and prefix_port, and the subclasses' save() reads them under those
    // names.
    m_host = new QLineEdit(DefaultServiceHost, this);
    m_host->setObjectName(prefix + QStringLiteral("_host"));
    m_port = portField(defaultPort, this);
    m_port->setObjectName(prefix + QStringLiteral("_port"));
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Хост:"), m_host);
    layout->addRow(QStringLiteral("Порт:"), m_port);
    registerField(prefix + QStringLiteral("_host"), m_host);
    registerField(prefix + QStringLiteral("_port"), m_port);
    connect(m_host, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(m_port, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

PageLMChZ::PageLMChZ(QWidget* parent) : ServicePage(QStringLiteral("lm_chz"), QStringLiteral("5995"), parent)
{
    setTitle(QStringLiteral("Настройка соединения с ЛМ ЧЗ"));
    m_login = new QLineEdit(this);
    m_login->setObjectName(QStringLiteral("lm_chz_login"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("lm_chz_password"));
    m_password->setEchoMode(QLineEdit::Password);
    // The base constructor set a QFormLayout on this page, so the cast is valid, and login and
    // password become rows below host and port.
    auto* form = static_cast<QFormLayout*>(layout());
    form->addRow(QStringLiteral("Логин:"), m_login);
    form->addRow(QStringLiteral("Пароль:"), m_password);
    registerField(QStringLiteral("lm_chz_login"), m_login);
    registerField(QStringLiteral("lm_chz_password"), m_password);
    ChZSettings* chz = Settings::instance().chz();
    // Stored values replace the defaults only when the marking module is enabled. Otherwise
    // localhost and port 5995 are shown, with empty login and password.
    if (chz->lmEnabled()) {
        m_host->setText(chz->lmHost());
        m_port->setText(QString::number(chz->lmPort()));
        m_login->setText(chz->lmUserName());
        m_password->setText(chz->lmPassword());
    }
}

PageTSPIoT::PageTSPIoT(QWidget* parent) : ServicePage(QStringLiteral("tspiot"), QStringLiteral("51401"), parent)
{
    setTitle(QStringLiteral("Настройка соединения с ТС ПИоТ (ЕСМ)"));
    ChZSettings* chz = Settings::instance().chz();
    // As with the marking module, stored values replace the defaults (localhost:51401) only while
    // TS PIoT is enabled.
    if (chz->tspiotEnabled()) {
        m_host->setText(chz->tspiotHost());
        m_port->setText(QString::number(chz->tspiotPort()));
    }
}

bool PageTSPIoT::isComplete() const
{
    // Both fields are required. Because the port validator still allows an empty field, this check
    // keeps an empty port from being saved as 0.
    return !m_host->text().isEmpty() && !m_port->text().isEmpty();
}

void PageLMChZ::save()
{
    ChZSettings* chz = Settings::instance().chz();
    // These field names come from ServicePage's prefix, "lm_chz", plus its "_host" and "_port"
    // suffixes.
    chz->setLmHost(field(QStringLiteral("lm_chz_host")).toString());
    chz->setLmPort(field(QStringLiteral("lm_chz_port")).toInt());
    chz->setLmUserName(field(QStringLiteral("lm_chz_login")).toString());
    chz->setLmPassword(field(QStringLiteral("lm_chz_password")).toString());
}

void PageTSPIoT::save()
{
    ChZSettings* chz = Settings::instance().chz();
    // These field names come from ServicePage's prefix, "tspiot", plus its "_host" and "_port"
    // suffixes. The port text becomes a number through toInt().
    chz->setTspiotHost(field(QStringLiteral("tspiot_host")).toString());
    chz->setTspiotPort(field(QStringLiteral("tspiot_port")).toInt());
}
