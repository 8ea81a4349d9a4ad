/*
 * Implements the registration form. It checks its fields, sends them as a URL-encoded form to the
 * backend's register.php, and reads a token from the JSON answer to open a one-time login page in
 * the browser. While the user types, validate() recolours the fields. sendRegistration() repeats
 * the same checks, this time with message boxes. The send button and the busy cursor are held for
 * the whole request and released on each way out of it.
 */
#include "Registration.h"

#include "BackendClient.h"
#include "Log.h"
#include "Masking.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QString ValidStyle = QStringLiteral("background-color: white;");
const QString InvalidStyle = QStringLiteral("background-color: #FF9494;");

// Appends rather than replaces, so any style the field already had is kept, and the background
// appended last decides the colour.
void mark(QLineEdit* field, const QString& style)
{
    field->setStyleSheet(field->styleSheet() + style);
}

QByteArray encoded(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

} // namespace

Registration::Registration(QWidget* parent) : QWidget(parent)
{
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setPlaceholderText(QStringLiteral("Пароль для входа (4 знака)"));
    m_password->setEchoMode(QLineEdit::Password);
    m_phone = new QLineEdit(this);
    m_phone->setObjectName(QStringLiteral("phone"));
    m_phone->setPlaceholderText(QStringLiteral("+7"));
    m_phone->installEventFilter(this);
    m_promoCode = new QLineEdit(this);
    m_promoCode->setObjectName(QStringLiteral("promoCode"));
    m_promoCode->setPlaceholderText(QStringLiteral("Промо-код"));

    auto* backButton = new QPushButton(QStringLiteral("Назад"), this);
    backButton->setObjectName(QStringLiteral("backButton"));
    m_send = new QPushButton(QStringLiteral("Получить доступ"), this);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    for (QLineEdit* field : {m_email, m_password, m_phone, m_promoCode}) {
        field->setMinimumHeight(32);
        layout->addWidget(field);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(backButton);
    buttons->addStretch();
    buttons->addWidget(m_send);
    layout->addLayout(buttons);

    connect(backButton, &QPushButton::clicked, this, &Registration::back);
    connect(m_send, &QPushButton::clicked, this, &Registration::sendRegistration);
    // The promo code is optional and never checked, so it has no live validation.
    for (QLineEdit* field : {m_email, m_password, m_phone})
        connect(field, &QLineEdit::textChanged, this, &Registration::validate);
}

const QRegularExpression& Registration::emailPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-zA-Z]+([0-9a-zA-Z]*[-._+])*[0-9a-zA-Z]+@[0-9a-zA-Z]+"
                                                           "([-.][0-9a-zA-Z]+)*([0-9a-zA-Z]*[.])[a-zA-Z]{2,6}$"));
    return pattern;
}

bool Registration::isValidEmail(const QString& email)
{
    return emailPattern().match(email).hasMatch();
}

QByteArray Registration::formBody(const QString& email, const QString& phone, const QString& promoCode,
                                  const QString& password)
{
    return "came_from=get_token&login=" + encoded(email) + "&phone=" + encoded(phone) +
           "&promocode=" + encoded(promoCode) + "&password=" + encoded(password);
}

void Registration::validate()
{
    // An invalid but empty field keeps its colour, so fields the user has not reached yet are not
    // turned red.
    const auto check = [](QLineEdit* field, bool valid) {
        if (valid)
            mark(field, ValidStyle);
        else if (!field->text().isEmpty())
            mark(field, InvalidStyle);
    };
    check(m_email, isValidEmail(m_email->text()));
    check(m_password, m_password->text().size() >= MinPasswordLength);
    check(m_phone, m_phone->text().size() >= MinPhoneLength);
}

bool Registration::eventFilter(QObject* watched, QEvent* event)
{
    // Prefills the country code on the first focus of an empty field. The 8-character minimum
    // counts these two characters, so "+7" plus six digits already passes.
    if (watched == m_phone && event->type() == QEvent::FocusIn && m_phone->text().isEmpty())
        m_phone->setText(QStringLiteral("+7"));
    return QWidget::eventFilter(watched, event);
}

bool Registration::checkField(QLineEdit* field, bool valid, const QString& text)
{
    if (valid)
        return true;
    mark(field, InvalidStyle);
    QMessageBox::warning(this, QStringLiteral("Ошибка регистрации"), text);
    return false;
}

void Registration::sendRegistration()
{
    // The checks short-circuit in the order email, password, phone, so only the first failing
    // field gets a message box and a red mark.
    if (!checkField(m_email, isValidEmail(m_email->text()), QStringLiteral("Укажите email.")) ||
        !checkField(m_password, m_password->text().size() >= MinPasswordLength, QStringLiteral("Укажите пароль.")) ||
        !checkField(m_phone, m_phone->text().size() >= MinPhoneLength, QStringLiteral("Укажите телефон.")))
        return;

    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_send->setEnabled(false);

    BackendClient backend;
    const QString path = QStringLiteral("/register.php");
    tInfo() << "Регистрируюсь в Tallyra " << backend.url(path).toString();
    const QByteArray body = formBody(m_email->text(), m_phone->text(), m_promoCode->text(), m_password->text());
    // Logs everything before "&password=", which formBody always puts last, so the password never
    // reaches the log.
    tInfo() << "Data:" << body.left(body.indexOf("&password="));
    // The wait keeps the event loop running; the form must not be sent twice meanwhile.
    const BackendReply reply = backend.post(path, body, QByteArrayLiteral("application/x-www-form-urlencoded"));
    tInfo() << "Ответ от Tallyra получен. Error: "
            << (reply.timedOut ? QStringLiteral("TimeoutError") : BackendClient::errorName(reply.error))
            << ", status code: " << reply.status;
    if (!reply.ok()) {
        tCritical() << "Ошибка регистрации в Tallyra";
        tCritical() << reply.body;
        // On this path the cursor is still busy, so finishRequest restores it along with the
        // button.
        finishRequest();
        return;
    }
    // The cursor is restored before parsing, so the later exits below only need to re-enable the
    // button.
    QApplication::restoreOverrideCursor();
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // When the body is not a JSON object, object() is empty and the token is undefined, so the log
    // line below prints the raw body.
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    // The answer carries the one-time token: only its start reaches the log.
    tInfo() << (token.isString()
                    ? QString::fromUtf8(reply.body).replace(token.toString(), Masking::secret(token.toString()))
                    : QString::fromUtf8(reply.body));
    if (!document.isObject()) {
        tWarning() << "Похоже, что в ответе не JSON";
        m_send->setEnabled(true);
        return;
    }
    if (!token.isString()) {
        tWarning() << "Не найден токен";
        m_send->setEnabled(true);
        return;
    }
    QUrl url = backend.url(QStringLiteral("/webapi/login_once.php"));
    // The browser gets the real token. The copy built below, used only for the log, carries the
    // masked form.
    url.setQuery(QUrlQuery{{QStringLiteral("token"), QString::fromLatin1(encoded(token.toString()))}});
    QUrl shown = url;
    shown.setQuery(QUrlQuery{{QStringLiteral("token"), Masking::secret(token.toString())}});
    tInfo() << "Открываем браузер " << shown.toString();
    QDesktopServices::openUrl(url);
    m_send->setEnabled(true);
    // Emitted only once the browser has been asked to open the login page; every failure above
    // returns without it.
    emit registration();
}

void Registration::finishRequest()
{
    m_send->setEnabled(true);
    QApplication::restoreOverrideCursor();
}
