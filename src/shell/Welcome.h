#pragma once

#include <QWidget>

// The launcher's first screen on a new desk: what the service offers, and the
// choice between logging in and registering a new account.
class Welcome final : public QWidget
{
    Q_OBJECT

public:
    explicit Welcome(QWidget* parent = nullptr);

signals:
    void login();
    void registration();
};
