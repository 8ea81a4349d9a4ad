#pragma once

#include "DesktopShell.h"

// The shell of a server run (--headless): no tray, no windows, no dialogs.
// A start error becomes a critical log line and the process ends with status 2.
class HeadlessShell final : public DesktopShell
{
    Q_OBJECT

public:
    static constexpr int StartErrorExitCode = 2;

    explicit HeadlessShell(QObject* parent = nullptr) : DesktopShell(parent) {}

    bool isHeadless() const override { return true; }
    void showStartError(const QString& title, const QString& message) override;
    bool openUrl(const QUrl& url) override;
};
