#pragma once

#include <QRegularExpression>
#include <QWidget>

class QLineEdit;
class QPushButton;

// The launcher's registration screen: a new account from an e-mail address, a
// password, a phone number and an optional promo code. The backend answers a
// one-time login token; the registration ends in the user's browser, logged in.
class Registration final : public QWidget
{
    Q_OBJECT

public:
    explicit Registration(QWidget* parent = nullptr);

    // The whole field must match it.
    static const QRegularExpression& emailPattern();
    static bool isValidEmail(const QString& email);
    static constexpr int MinPasswordLength = 4;
    static constexpr int MinPhoneLength = 8;

    // The form body; every value percent-encoded, so "&" or "=" in a value stays inside it.
    static QByteArray formBody(const QString& email, const QString& phone, const QString& promoCode,
                               const QString& password);

signals:
    void back();
    void registration();

public slots:
    void validate();
    void sendRegistration();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Stops with a box titled "Ошибка регистрации" and the field marked; false when a check failed.
    bool checkField(QLineEdit* field, bool valid, const QString& text);
    void finishRequest();

    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_promoCode = nullptr;
    QPushButton* m_send = nullptr;
};
