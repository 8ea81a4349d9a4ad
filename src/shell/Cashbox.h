#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;
class QPushButton;

// The cashbox screen of the launcher's start page: big buttons for the
// front-end in the browser, the settings, help and the diagnostics page, the
// state of the goods references and of the shop's UTM, and the version.
class Cashbox final : public QWidget
{
    Q_OBJECT

public:
    explicit Cashbox(QWidget* parent = nullptr);

signals:
    void openSettingsDialog();
    void openBrowser();
    void openHelp();
    void referencesUpdate();
    void openDiagnostics();

public slots:
    void goodsUpdateInProgress();
    void setGoodsLastUpdate(const QDateTime& date);
    void egaisConnectionError();
    void egaisConnectionSuccess();

private:
    QWidget* m_goodsWidget = nullptr;
    QLabel* m_lastUpdateLabel = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_egaisLabel = nullptr;
};
