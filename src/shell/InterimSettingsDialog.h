#pragma once

#include <QDialog>

class CashboxWizard;

// A small settings window until the full settings dialog joins the shell: it
// offers the binding of this desk to a shop and a point of sale ("Привязать").
// Accepting it keeps what the binding wizard stored; the application restarts.
class InterimSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit InterimSettingsDialog(QWidget* parent = nullptr);

    CashboxWizard* wizard() const { return m_wizard; }

private:
    CashboxWizard* m_wizard = nullptr;
};
