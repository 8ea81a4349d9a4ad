#pragma once

#include "CashboxWizard.h"

#include <QDialog>
#include <QWizardPage>

class QCheckBox;
class DeviceWorker;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// The device wizards of the settings dialog. Each is the binding wizard with
// one device page added (id DevicePageId) and started on it, so the user sees
// only that page. A page takes its initial values from the settings store when
// it is made and keeps what the user entered while the dialog lives (a restart
// of the wizard does not reset it); saveSettings() writes the page's values to
// the store and syncs it.
//
// Usage (the settings dialog):
//     auto* wizard = new CashboxWizardScale(this);
//     connect(wizard, &QWizard::accepted, this, [this] { enableDevice(Scale); });
//     wizard->restart();
//     wizard->show();
class DevicePage;

class DeviceWizard : public CashboxWizard
{
    Q_OBJECT

public:
    static constexpr int DevicePageId = 3;

public slots:
    void saveSettings() override;

protected:
    // Takes the page; the wizard bears the page's title.
    DeviceWizard(DevicePage* page, QWidget* parent);

private:
    DevicePage* m_page = nullptr;
};

// Pages keep their fields across restarts of the wizard.
class DevicePage : public QWizardPage
{
    Q_OBJECT

public:
    explicit DevicePage(QWidget* parent = nullptr) : QWizardPage(parent) {}
    void cleanupPage() override {}
    // Writes the page's values to the store (the wizard syncs it).
    virtual void save() = 0;
};

// The serial ports present, offered in a list that also takes a typed name
// (ports of adapters that are unplugged now, or that the system does not list).
QComboBox* serialPortList(const QString& current, QWidget* parent);

// The name a register driver number is shown by (1, 5, 6 or 7); empty for any other number.
QString crmDriverName(uint driver);

class PageCrm final : public DevicePage
{
    Q_OBJECT

public:
    explicit PageCrm(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;
    // The selected driver number (1, 5, 6 or 7), 0 when none of them is selected.
    uint driver() const;
    QComboBox* driverList() const { return m_driver; }
    QPushButton* driverSettingsButton() const { return m_driverSettings; }

public slots:
    // The selected driver's own settings: the ATOL library's dialog, or the Viki Print connection.
    void openDriverSettings();

private:
    void atolSettings();
    QComboBox* m_driver = nullptr;
    // Shows the ATOL library's own settings window in its own thread; made on first use.
    DeviceWorker* m_driverWindow = nullptr;
    QSpinBox* m_codeCash = nullptr;
    QSpinBox* m_codeCard = nullptr;
    QComboBox* m_oposName = nullptr;
    QPushButton* m_driverSettings = nullptr;
};

// The Viki Print (Pirit) connection: serial port and speed.
class PageCrmSettingsPirit final : public QDialog
{
    Q_OBJECT

public:
    explicit PageCrmSettingsPirit(QWidget* parent = nullptr);
    void accept() override;

private:
    QComboBox* m_port = nullptr;
    QComboBox* m_baudRate = nullptr;
};

class PageDisplay final : public DevicePage
{
    Q_OBJECT

public:
    explicit PageDisplay(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;

private:
    QComboBox* m_port = nullptr;
    QComboBox* m_baudRate = nullptr;
};

class PageEgais final : public DevicePage
{
    Q_OBJECT

public:
    explicit PageEgais(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;

private:
    QComboBox* m_scheme = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_fsrarId = nullptr;
};

class PagePaycard final : public DevicePage
{
    Q_OBJECT

public:
    explicit PagePaycard(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;
    QComboBox* readerList() const { return m_reader; }

public slots:
    // Lists the readers the PayMe SDK object finds.
    void searchReaders();

private:
    void chooseLibraryPath();
    QComboBox* m_acquiring = nullptr;
    QStackedWidget* m_panels = nullptr;
    QLineEdit* m_paymeLogin = nullptr;
    QLineEdit* m_paymePassword = nullptr;
    QCheckBox* m_paymeTestEnv = nullptr;
    QComboBox* m_reader = nullptr;
    QPushButton* m_search = nullptr;
    QLineEdit* m_currencyCode = nullptr;
    QLineEdit* m_libraryPath = nullptr;
    // Searches readers in its own thread; made on the first search.
    DeviceWorker* m_readerSearch = nullptr;
};

class PageScale final : public DevicePage
{
    Q_OBJECT

public:
    explicit PageScale(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;

public slots:
    // The Shtrih-M driver's own settings window, shown from a thread of its own.
    void openShtrihSettings();

private:
    // Shows the driver's window; made on first use.
    DeviceWorker* m_driverWindow = nullptr;
    QComboBox* m_driver = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_baudRate = nullptr;
};

class PageShtrihm final : public DevicePage
{
    Q_OBJECT

public:
    explicit PageShtrihm(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;

private:
    QLineEdit* m_path = nullptr;
    QCheckBox* m_pullAuto = nullptr;
};

// Host and port of a local service; the stored ones are shown only while the service is connected.
class ServicePage : public DevicePage
{
    Q_OBJECT

public:
    ServicePage(const QString& prefix, const QString& defaultPort, QWidget* parent = nullptr);

protected:
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
};

class PageLMChZ final : public ServicePage
{
    Q_OBJECT

public:
    explicit PageLMChZ(QWidget* parent = nullptr);
    void save() override;

private:
    QLineEdit* m_login = nullptr;
    QLineEdit* m_password = nullptr;
};

class PageTSPIoT final : public ServicePage
{
    Q_OBJECT

public:
    explicit PageTSPIoT(QWidget* parent = nullptr);
    void save() override;
    bool isComplete() const override;
};

// The wizard of one device page type.
template <class DevicePageType> class DeviceWizardFor final : public DeviceWizard
{
public:
    explicit DeviceWizardFor(QWidget* parent = nullptr) : DeviceWizard(new DevicePageType, parent) {}
    DevicePageType* devicePage() const { return static_cast<DevicePageType*>(page(DevicePageId)); }
};

using CashboxWizardCrm = DeviceWizardFor<PageCrm>;
using CashboxWizardPaycard = DeviceWizardFor<PagePaycard>;
using CashboxWizardScale = DeviceWizardFor<PageScale>;
using CashboxWizardDisplay = DeviceWizardFor<PageDisplay>;
using CashboxWizardTSPIoT = DeviceWizardFor<PageTSPIoT>;
using CashboxWizardLMChZ = DeviceWizardFor<PageLMChZ>;
using CashboxWizardEgais = DeviceWizardFor<PageEgais>;
using CashboxWizardShtrihm = DeviceWizardFor<PageShtrihm>;
