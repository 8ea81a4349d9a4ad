/*
 * Runs the three-page setup of this cashbox. Page 0 logs in synchronously and keeps the list URLs
 * and the session from the answer; page 1 loads the shops, and page 2 the points of sale of the
 * chosen shop. pageChanged loads each list whenever its page is entered, preselecting the current
 * choice or else the saved one, and every choice is a registered field. saveSettings writes the
 * fields and the chosen names to the settings.
 */
#include "CashboxWizard.h"

#include "BackendClient.h"
#include "Settings.h"

#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

// Sent with the login body and, as a header, with each list request.
const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");

} // namespace

// Kept in percent-encoded form, as it stands in the pattern text from the login answer; posListUrl
// replaces each occurrence.
const QString CashboxWizard::ClientPlaceholder = QStringLiteral("%7B%2A%7D");

Page1::Page1(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Вход в Велтис.маркет"));
    m_login = new QLineEdit(this);
    m_login->setObjectName(QStringLiteral("login"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Логин"), m_login);
    layout->addRow(QStringLiteral("Пароль"), m_password);
    // Registered so that the wizard's field() reads these editors; pageChanged fills them from the
    // settings.
    registerField(QStringLiteral("login"), m_login);
    registerField(QStringLiteral("password"), m_password);
}

bool Page1::isComplete() const
{
    return !m_login->text().isEmpty() && !m_password->text().isEmpty();
}

bool Page1::validatePage()
{
    // Called on Next: the request blocks, and a false return keeps the user on this page.
    BackendClient backend;
    const QJsonObject credentials{{QStringLiteral("login"), m_login->text()},
                                  {QStringLiteral("password"), m_password->text()}};
    const BackendReply reply =
        backend.post(QStringLiteral("/webapi/login.php"), QJsonDocument(credentials).toJson(QJsonDocument::Indented),
                     JsonContentType);
    // Any failure, whether a wrong password or a network error, gets the same text. The link shown
    // is the backend's base URL with its path set to "/".
    if (!reply.ok()) {
        QUrl site = backend.baseUrl();
        site.setPath(QStringLiteral("/"));
        QMessageBox::warning(this, QStringLiteral("Ошибка входа"),
                             QStringLiteral("Указаны неверные e-mail и пароль. Если Вы забыли пароль, восстановите "
                                            "его на ") +
                                 site.toString());
        return false;
    }
    // A missing "urls" object leaves both patterns and the shop list URL empty.
    const QJsonObject urls = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("urls")).toObject();
    m_posListUrlPattern = urls.value(QStringLiteral("pos_list")).toString();
    m_shopListUrl = QUrl(urls.value(QStringLiteral("shop_list")).toString());
    m_ccmPosSetUrlPattern = urls.value(QStringLiteral("ccm_pos_set")).toString();
    // The session is parsed from the Set-Cookie header and passed with each list request.
    m_session = BackendClient::parseSession(QString::fromUtf8(reply.rawHeader("Set-Cookie")));
    return true;
}

ListPage::ListPage(const QString& title, const QString& field, QWidget* parent) : QWizardPage(parent)
{
    setTitle(title);
    m_list = new QListWidget(this);
    m_list->setObjectName(field);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::currentItemChanged, this, &ListPage::selectionChanged);
    connect(m_list, &QListWidget::currentItemChanged, this, &QWizardPage::completeChanged);
    // The wizard field reads the selectedData property and learns of changes through
    // selectionChanged.
    registerField(field, this, "selectedData", SIGNAL(selectionChanged()));
}

QString ListPage::selectedData() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString ListPage::selectedText() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->text() : QString();
}

bool ListPage::isComplete() const
{
    // An item whose data is empty does not complete the page.
    return !selectedData().isEmpty();
}

void ListPage::load(const QUrl& url, const QString& session, const QString& arrayName, const QString& dataKey,
                    const QString& current)
{
    // The list is cleared first, so a failed request leaves it empty and the page incomplete.
    m_list->clear();
    BackendClient backend;
    // The backend may name its lists by path only: they are on the backend then.
    QNetworkRequest request = backend.request(backend.baseUrl().resolved(url), session);
    request.setRawHeader("Content-Type", JsonContentType);
    const BackendReply reply = backend.send(request, QByteArrayLiteral("GET"));
    if (!reply.ok())
        return;
    const QJsonArray entries = QJsonDocument::fromJson(reply.body).object().value(arrayName).toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        const QJsonValue data = object.value(dataKey);
        auto* item = new QListWidgetItem(object.value(QStringLiteral("name")).toString(), m_list);
        // QJsonValue::toString gives an empty string for a number, so numbers are written as
        // integer text: 17 becomes "17", while a string such as "abc" is kept as it is.
        item->setData(Qt::UserRole, data.isDouble() ? QString::number(data.toVariant().toLongLong()) : data.toString());
        // With duplicate matches, the last one ends up selected.
        if (!current.isEmpty() && item->data(Qt::UserRole).toString() == current)
            m_list->setCurrentItem(item);
    }
}

Page2::Page2(QWidget* parent) : ListPage(QStringLiteral("Выбор магазина"), QStringLiteral("client_id"), parent) {}

Page3::Page3(QWidget* parent) : ListPage(QStringLiteral("Выбор точки продаж"), QStringLiteral("pos_id"), parent) {}

CashboxWizard::CashboxWizard(QWidget* parent, Qt::WindowFlags flags) : QWizard(parent, flags)
{
    setWindowTitle(QStringLiteral("Настройка кассы Велтис.маркет"));
    setButtonText(QWizard::BackButton, QStringLiteral("< Назад"));
    setButtonText(QWizard::NextButton, QStringLiteral("Далее >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Готово"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Отмена"));
    m_page1 = new Page1(this);
    m_page2 = new Page2(this);
    m_page3 = new Page3(this);
    // The ids 0, 1 and 2 are the cases that pageChanged handles.
    setPage(0, m_page1);
    setPage(1, m_page2);
    setPage(2, m_page3);
    connect(this, &QWizard::currentIdChanged, this, &CashboxWizard::pageChanged);
}

QUrl CashboxWizard::posListUrl(const QString& pattern, const QString& clientId)
{
    // The client stays one path segment, whatever characters it holds.
    QString url = pattern;
    // Percent-encoding every reserved character keeps the client in one segment: "a b/c" becomes
    // "a%20b%2Fc".
    url.replace(ClientPlaceholder, QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
    return QUrl(url);
}

void CashboxWizard::pageChanged(int id)
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    switch (id) {
    case 0:
        // Only empty fields are filled, so returning to the page keeps what the user typed.
        if (field(QStringLiteral("login")).toString().isEmpty())
            setField(QStringLiteral("login"), tallyra->login());
        if (field(QStringLiteral("password")).toString().isEmpty())
            setField(QStringLiteral("password"), tallyra->password());
        break;
    case 1: {
        // The choice already made wins over the saved one when the list reloads.
        QString current = field(QStringLiteral("client_id")).toString();
        if (current.isEmpty())
            current = tallyra->clientId();
        m_page2->load(m_page1->shopListUrl(), m_page1->session(), QStringLiteral("shops"), QStringLiteral("url_prefix"),
                      current);
        break;
    }
    case 2: {
        QString current = field(QStringLiteral("pos_id")).toString();
        if (current.isEmpty())
            current = tallyra->posId();
        // The points of sale follow the shop chosen on page 1.
        m_page3->load(posListUrl(m_page1->posListUrlPattern(), field(QStringLiteral("client_id")).toString()),
                      m_page1->session(), QStringLiteral("poses"), QStringLiteral("id"), current);
        break;
    }
    default:
        break;
    }
}

void CashboxWizard::saveSettings()
{
    TallyraSettings* tallyra = Settings::instance().tallyra();
    tallyra->setLogin(field(QStringLiteral("login")).toString());
    tallyra->setPassword(field(QStringLiteral("password")).toString());
    tallyra->setClientId(field(QStringLiteral("client_id")).toString());
    tallyra->setPosId(field(QStringLiteral("pos_id")).toString());
    // The ccm_pos_set pattern from the login answer is saved along with the fields.
    tallyra->setCcmPosSetUrlPattern(m_page1->ccmPosSetUrlPattern());
    // The names saved are the visible texts of the chosen items.
    tallyra->setOrgName(m_page2->selectedText());
    tallyra->setPosName(m_page3->selectedText());
    tallyra->sync();
}
