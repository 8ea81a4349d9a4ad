/*
 * Builds a small window that shows which shop and point of sale the desk is bound to and lets the
 * user run the binding wizard again. When the wizard is accepted, it first saves its settings and
 * then the label is refreshed.
 */
#include "InterimSettingsDialog.h"

#include "CashboxWizard.h"
#include "Settings.h"
#include "ShellResources.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

InterimSettingsDialog::InterimSettingsDialog(QWidget* parent) : QDialog(parent)
{
    initShellResources();
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    TallyraSettings* tallyra = Settings::instance().tallyra();
    auto* binding = new QLabel(this);
    binding->setObjectName(QStringLiteral("binding"));
    // Shows the organisation and point of sale when posId is set, otherwise the not-bound notice;
    // it runs once now and again after each accepted wizard.
    const auto describe = [binding, tallyra] {
        binding->setText(
            tallyra->posId().isEmpty()
                ? QStringLiteral("Касса не привязана к точке продаж.")
                : QStringLiteral("Магазин: %1\nТочка продаж: %2").arg(tallyra->orgName(), tallyra->posName()));
    };
    describe();
    auto* bind = new QPushButton(QStringLiteral("Привязать"), this);
    bind->setObjectName(QStringLiteral("bindButton"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(binding);
    layout->addWidget(bind, 0, Qt::AlignLeft);
    layout->addWidget(buttons);

    m_wizard = new CashboxWizard(this);
    // Connected before the label refresh below, so saveSettings runs first on acceptance and
    // describe reads the newly stored names.
    connect(m_wizard, &QWizard::accepted, m_wizard, &CashboxWizard::saveSettings);
    connect(m_wizard, &QWizard::accepted, this, describe);
    connect(bind, &QPushButton::clicked, this, [this] {
        m_wizard->restart();
        m_wizard->open();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
