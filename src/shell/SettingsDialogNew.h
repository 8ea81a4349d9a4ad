#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QUrl>
#include <QVector>

class AppAPI;
class CashboxWizard;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// The one window in which the desk is configured: the backend, the local
// server's port, updates, the binding to a shop and a point of sale, and every
// device. Each device page shows whether the device is connected and a summary
// of its settings; a device wizard edits them. Connecting and disconnecting a
// device is written to the store at once; OK writes the rest, reports the
// devices to the backend (within a time limit) and closes as accepted, after
// which the application starts afresh with the new settings.
//
// Usage (the application object):
//     auto* dialog = new SettingsDialogNew(api);
//     dialog->setAttribute(Qt::WA_DeleteOnClose);
//     connect(dialog, &QDialog::accepted, app, &Tallyra::restart);
//     dialog->openPage(index);
//     dialog->show();
class SettingsDialogNew final : public QDialog
{
    Q_OBJECT

public:
    // The rows of the page list, in order.
    enum Page { General, Crm, Paycard, Scale, Display, TSPIoT, LMChZ, Egais, Shtrihm, PageCount };

    // `api` may be null: the dialog then logs in with one of its own.
    explicit SettingsDialogNew(AppAPI* api, QWidget* parent = nullptr);

    // Shows that row of the list (the first one when out of range).
    void openPage(int index);

    // The document OK reports to the backend, from the stored settings.
    static QJsonObject settingsReport();
    // The local server's URL ("http://localhost:8051" when it listens on every address).
    static QUrl localServerUrl();
    // The limit of the backend login and report on OK; 0 or less: "proxy_timeout".
    void setReportTimeout(int ms) { m_reportTimeoutMs = ms; }

    QListWidget* pageList() const { return m_pageList; }
    QStackedWidget* pageStack() const { return m_pageStack; }
    // The face stack of a device page (face 0 disconnected, face 1 connected).
    QStackedWidget* faces(Page page) const;
    QPushButton* connectButton(Page page) const;
    QPushButton* disconnectButton(Page page) const;
    // The wizard a device page opens; the binding wizard for General.
    CashboxWizard* wizard(Page page) const;
    bool isConnected(Page page) const;

public slots:
    void accept() override;
    void reject() override;
    void updateLMChZStatus(const QString& text);

private slots:
    void testQrPrinting();
    void selectCachePath();

private:
    struct DeviceFace
    {
        QStackedWidget* faces = nullptr;
        QPushButton* connect = nullptr;
        QPushButton* disconnect = nullptr;
        QFormLayout* summary = nullptr;
        CashboxWizard* wizard = nullptr;
    };

    QWidget* buildGeneralPage();
    void addDevicePage(Page page, const QString& connectText, const QString& disconnectText, CashboxWizard* wizard);
    QLabel* addSummaryRow(Page page, const QString& caption, const QString& initialText, const QString& name);
    void enableDevice(Page page);
    void disableDevice(Page page);
    // Shows the device's face and summary as the store has them.
    void refreshDevice(Page page);
    void refreshGeneralPage();
    void refreshCrm();
    void refreshPaycard();
    void refreshScale();
    void refreshDisplay();
    void refreshTSPIoT();
    void refreshLMChZ();
    void refreshEgais();
    void refreshShtrihm();
    void writeGeneralPage();
    static void writeFixedValues();
    void saveDevices();
    void reportToBackend();

    AppAPI* m_api = nullptr;
    AppAPI* m_ownApi = nullptr;
    int m_reportTimeoutMs = 0;
    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_pageStack = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QVector<DeviceFace> m_devices{PageCount};
    CashboxWizard* m_bindingWizard = nullptr;

    // General page.
    QComboBox* m_scheme = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_cachePath = nullptr;
    QLabel* m_organisation = nullptr;
    QLabel* m_pointOfSale = nullptr;
    QCheckBox* m_autoupdate = nullptr;
    QCheckBox* m_prerelease = nullptr;

    // Device summaries.
    QLabel* m_crmDriver = nullptr;
    QLabel* m_crmCodeCash = nullptr;
    QLabel* m_crmCodeCard = nullptr;
    QLabel* m_paycardAcquiring = nullptr;
    QLabel* m_paycardDetail1 = nullptr;
    QLabel* m_paycardDetail2 = nullptr;
    QLabel* m_paycardDetail3 = nullptr;
    QLabel* m_scaleDriver = nullptr;
    QLabel* m_scalePort = nullptr;
    QLabel* m_scaleBaudRate = nullptr;
    QLabel* m_displayDriver = nullptr;
    QLabel* m_displayPort = nullptr;
    QLabel* m_displayBaudRate = nullptr;
    QLabel* m_tspiotAddress = nullptr;
    QLabel* m_lmToken = nullptr;
    QLabel* m_lmAddress = nullptr;
    QLabel* m_lmStatus = nullptr;
    QLabel* m_egaisLogin = nullptr;
    QLabel* m_egaisUtm = nullptr;
    QLabel* m_egaisFsrar = nullptr;
    QLabel* m_shtrihmPath = nullptr;
    QLabel* m_shtrihmPullAuto = nullptr;
};
