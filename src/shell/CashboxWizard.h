#pragma once

#include <QUrl>
#include <QWizard>
#include <QWizardPage>

class QLineEdit;
class QListWidget;

// Page 0: the backend login. Validation logs in and keeps what the backend
// answered: the session and the URLs of the shop list, the point-of-sale list
// pattern and the register binding pattern.
class Page1 final : public QWizardPage
{
    Q_OBJECT

public:
    explicit Page1(QWidget* parent = nullptr);

    bool isComplete() const override;
    bool validatePage() override;

    QString session() const { return m_session; }
    QUrl shopListUrl() const { return m_shopListUrl; }
    QString posListUrlPattern() const { return m_posListUrlPattern; }
    QString ccmPosSetUrlPattern() const { return m_ccmPosSetUrlPattern; }

private:
    QLineEdit* m_login = nullptr;
    QLineEdit* m_password = nullptr;
    QString m_session;
    QUrl m_shopListUrl;
    QString m_posListUrlPattern;
    QString m_ccmPosSetUrlPattern;
};

// Pages 1 and 2: a list to pick from; the field value is the picked entry's data.
class ListPage : public QWizardPage
{
    Q_OBJECT
    Q_PROPERTY(QString selectedData READ selectedData NOTIFY selectionChanged)

public:
    ListPage(const QString& title, const QString& field, QWidget* parent = nullptr);

    bool isComplete() const override;
    QString selectedData() const;
    QString selectedText() const;
    QListWidget* list() const { return m_list; }

    // Fills the list from `array` of a JSON reply of `url` ({name, key}); selects
    // the entry whose data is `current`. A failed request leaves the list empty.
    void load(const QUrl& url, const QString& session, const QString& arrayName, const QString& dataKey,
              const QString& current);

signals:
    void selectionChanged();

private:
    QListWidget* m_list = nullptr;
};

class Page2 final : public ListPage
{
    Q_OBJECT

public:
    explicit Page2(QWidget* parent = nullptr);
};

class Page3 final : public ListPage
{
    Q_OBJECT

public:
    explicit Page3(QWidget* parent = nullptr);
};

// Binds this cash desk to a shop (the client) and a point of sale: log in to
// the backend, pick the shop, pick the point of sale. saveSettings() stores the
// credentials, the identifiers and their display names.
//
// Usage (the settings dialog):
//     connect(wizard, &QWizard::accepted, wizard, &CashboxWizard::saveSettings);
//     wizard->restart();
//     wizard->show();
class CashboxWizard : public QWizard
{
    Q_OBJECT

public:
    // Where the point-of-sale list pattern takes the chosen client.
    static const QString ClientPlaceholder;

    explicit CashboxWizard(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    Page1* loginPage() const { return m_page1; }
    Page2* shopPage() const { return m_page2; }
    Page3* posPage() const { return m_page3; }
    // The point-of-sale list URL for that client: every placeholder replaced.
    static QUrl posListUrl(const QString& pattern, const QString& clientId);

public slots:
    // Device wizards store their own page instead.
    virtual void saveSettings();
    void pageChanged(int id);

private:
    Page1* m_page1 = nullptr;
    Page2* m_page2 = nullptr;
    Page3* m_page3 = nullptr;
};
