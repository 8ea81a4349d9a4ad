/*
 * Builds the modal start-error dialog: a wrapped, centred message above a row with the checkbox,
 * the hidden settings button and the exit button. The checkbox toggles the settings button's
 * visibility, and the two buttons map to reject and accept.
 */
#include "StartErrorDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StartErrorDialog::StartErrorDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setModal(true);
    // The dialog deletes itself once closed, so a caller that creates it with new need not keep or
    // free it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral(":/images/no-icon.png")));
    resize(457, 109);

    m_message = new QLabel(text, this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMargin(3);
    m_message->setWordWrap(true);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    m_additional = new QCheckBox(QStringLiteral("Для опытных пользователей"), buttons);
    m_additional->setObjectName(QStringLiteral("additional"));
    m_settings = new QPushButton(QStringLiteral("Настройки"), buttons);
    m_settings->setObjectName(QStringLiteral("settings"));
    // Stays hidden until the checkbox is ticked; the toggled connection below shows or hides it
    // with the box's state.
    m_settings->setVisible(false);
    m_exit = new QPushButton(QStringLiteral("Выход"), buttons);
    m_exit->setObjectName(QStringLiteral("exit"));

    auto* row = new QHBoxLayout(buttons);
    row->addWidget(m_additional);
    row->addStretch();
    row->addWidget(m_settings);
    row->addWidget(m_exit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    connect(m_additional, &QCheckBox::toggled, m_settings, &QPushButton::setVisible);
    connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_settings, &QPushButton::clicked, this, &QDialog::accept);
}
