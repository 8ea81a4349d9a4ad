#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// Reports a failed start-up step. "Выход" rejects the dialog; "Настройки",
// visible while "Для опытных пользователей" is checked, accepts it.
class StartErrorDialog final : public QDialog
{
    Q_OBJECT

public:
    StartErrorDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

private:
    QLabel* m_message = nullptr;
    QCheckBox* m_additional = nullptr;
    QPushButton* m_settings = nullptr;
    QPushButton* m_exit = nullptr;
};
