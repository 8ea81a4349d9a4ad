#pragma once

#include "DesktopShell.h"

// The desktop shell with windows. The tray icon and the launcher join it as
// they are built; until then their hooks only log.
class WidgetShell final : public DesktopShell
{
    Q_OBJECT

public:
    explicit WidgetShell(QObject* parent = nullptr) : DesktopShell(parent) {}

    bool isHeadless() const override { return false; }
    void showStartError(const QString& title, const QString& message) override;
    bool openUrl(const QUrl& url) override;
};
