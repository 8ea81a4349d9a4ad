/*
 * Lays out the welcome screen in one column: a bold heading and a wrapped description for each of
 * the three features, then the login and registration buttons centred between stretches. The
 * buttons only forward their clicks as the login and registration signals, and the screen keeps no
 * state.
 */
#include "Welcome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

Welcome::Welcome(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    const QList<QPair<QString, QString>> features = {
        {QStringLiteral("Автоматизация торговли"),
         QStringLiteral(
             "полноценное рабочее место кассира на любом ноутбуке или планшете, имеющем доступ в интернет.")},
        {QStringLiteral("Управление складом"),
         QStringLiteral("учет и оптимизация остатков, штрих-кода, печать этикеток.")},
        {QStringLiteral("Инструменты контроля и развития бизнеса"),
         QStringLiteral("сумма денег в кассе, оптимизация ассортимента, отчеты по продажам, среднему чеку и пр.")},
    };
    for (const auto& feature : features) {
        auto* heading = new QLabel(feature.first, this);
        heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
        auto* description = new QLabel(feature.second, this);
        description->setWordWrap(true);
        layout->addWidget(heading);
        layout->addWidget(description);
        // A 6-pixel gap separates one feature's description from the next heading.
        layout->addSpacing(6);
    }

    auto* loginButton = new QPushButton(QStringLiteral("Войти"), this);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    // Marks login as the default button, the one Enter triggers where Qt honours default buttons.
    loginButton->setDefault(true);
    auto* registrationButton = new QPushButton(QStringLiteral("Зарегистрироваться"), this);
    registrationButton->setObjectName(QStringLiteral("registrationButton"));
    // Both buttons get the same 200×44 minimum, so captions of different lengths still give
    // buttons at least that large.
    for (QPushButton* button : {loginButton, registrationButton})
        button->setMinimumSize(200, 44);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(loginButton);
    buttons->addWidget(registrationButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(loginButton, &QPushButton::clicked, this, &Welcome::login);
    connect(registrationButton, &QPushButton::clicked, this, &Welcome::registration);
}
