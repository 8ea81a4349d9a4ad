/*
 * Lays out the launcher's cashbox screen in one column: four large buttons whose clicks are
 * forwarded straight to this widget's signals, a goods-reference row, a UTM warning and the
 * version. The goods row stays hidden until setGoodsLastUpdate first runs. The UTM warning starts
 * visible, and only the two connection slots hide or show it.
 */
#include "Cashbox.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Every big button is at least 56 by 260 pixels, with a font 1.3 times the default, so 10 pt
// becomes 13 pt.
QPushButton* bigButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumHeight(56);
    button->setMinimumWidth(260);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    button->setFont(font);
    return button;
}

} // namespace

Cashbox::Cashbox(QWidget* parent) : QWidget(parent)
{
    auto* cashboxButton = bigButton(QStringLiteral("cashboxButton"), QStringLiteral("Открыть кассу"), this);
    auto* settingsButton = bigButton(QStringLiteral("settingsButton"), QStringLiteral("Настройки"), this);
    auto* helpButton = bigButton(QStringLiteral("helpButton"), QStringLiteral("Помощь"), this);
    auto* diagnosticsButton = bigButton(QStringLiteral("diagnosticsButton"), QStringLiteral("Диагностика"), this);
    cashboxButton->setDefault(true);

    m_goodsWidget = new QWidget(this);
    m_goodsWidget->setObjectName(QStringLiteral("goodsWidget"));
    m_lastUpdateLabel = new QLabel(m_goodsWidget);
    m_lastUpdateLabel->setObjectName(QStringLiteral("lastUpdateLabel"));
    m_lastUpdateLabel->setAlignment(Qt::AlignCenter);
    m_refresh = new QPushButton(QStringLiteral("обновить"), m_goodsWidget);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setFlat(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    // The button is flat, borderless, blue and underlined, so it reads as a link beside the date.
    m_refresh->setStyleSheet(
        QStringLiteral("QPushButton { color: #1a6fc9; text-decoration: underline; border: none; }"));
    auto* goodsRow = new QHBoxLayout(m_goodsWidget);
    goodsRow->setContentsMargins(0, 0, 0, 0);
    goodsRow->addStretch();
    goodsRow->addWidget(m_lastUpdateLabel);
    goodsRow->addWidget(m_refresh);
    goodsRow->addStretch();
    // The row stays hidden until the first date arrives; goodsUpdateInProgress alone does not show
    // it.
    m_goodsWidget->hide();

    // The label is visible from the start, and the warning stays until egaisConnectionSuccess
    // hides it.
    m_egaisLabel = new QLabel(QStringLiteral("УТМ не отвечает"), this);
    m_egaisLabel->setObjectName(QStringLiteral("egaisLabel"));
    m_egaisLabel->setAlignment(Qt::AlignCenter);
    m_egaisLabel->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));

    auto* versionLabel = new QLabel(QStringLiteral("Версия: ") + QCoreApplication::applicationVersion(), this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setAlignment(Qt::AlignCenter);
    versionLabel->setStyleSheet(QStringLiteral("color: #777777;"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // Only the buttons are centred at their own width; the goods row and the labels take the full
    // width.
    for (QPushButton* button : {cashboxButton, settingsButton, helpButton, diagnosticsButton})
        layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addWidget(m_goodsWidget);
    layout->addWidget(m_egaisLabel);
    layout->addWidget(versionLabel);

    connect(cashboxButton, &QPushButton::clicked, this, &Cashbox::openBrowser);
    connect(settingsButton, &QPushButton::clicked, this, &Cashbox::openSettingsDialog);
    connect(helpButton, &QPushButton::clicked, this, &Cashbox::openHelp);
    connect(diagnosticsButton, &QPushButton::clicked, this, &Cashbox::openDiagnostics);
    // The refresh link emits referencesUpdate and does nothing more here.
    connect(m_refresh, &QPushButton::clicked, this, &Cashbox::referencesUpdate);
}

void Cashbox::goodsUpdateInProgress()
{
    m_lastUpdateLabel->setText(QStringLiteral("Справочники товаров обновляются..."));
    // The link is hidden while an update runs, so no second request can be started from this
    // screen.
    m_refresh->hide();
}

void Cashbox::setGoodsLastUpdate(const QDateTime& date)
{
    m_goodsWidget->show();
    m_refresh->show();
    // The link comes back with any date, valid or not. A valid date shows the day without a
    // leading zero, the full month name and 24-hour time, for example 5, the month, then 09:07.
    if (!date.isValid()) {
        m_lastUpdateLabel->setText(QStringLiteral("Справочники товаров не обновлены"));
        return;
    }
    // Month names in Russian whatever the machine's locale: the rest of the screen is Russian.
    m_lastUpdateLabel->setText(
        QStringLiteral("Последнее обновление справочника\nтоваров ") +
        QLocale(QLocale::Russian, QLocale::Russia).toString(date, QStringLiteral("d MMMM hh:mm")));
}

void Cashbox::egaisConnectionError()
{
    m_egaisLabel->show();
}

void Cashbox::egaisConnectionSuccess()
{
    m_egaisLabel->hide();
}
