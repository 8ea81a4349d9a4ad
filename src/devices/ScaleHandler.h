#pragma once

#include "AbstractHttpHandler.h"
#include "ActivityRecord.h"

#include <QJsonObject>

class AbstractScale;

// The scale's HTTP API: "/api/scale" tells which scale is attached and
// "/api/scale/get" reads the weight ("weight" and "cost" as text, "price" as a
// number). Any method is accepted. A reading while another is under way is
// refused as busy: the port is never opened twice.
class ScaleHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScaleHandler)

public:
    // `scale` may be null (no scale configured: the weight answers error 100).
    explicit ScaleHandler(AbstractScale* scale, QObject* parent = nullptr);

    AbstractScale* scale() const { return m_scale; }

    // The device's last answer and last error as this handler sent them, in words.
    const ActivityRecord& activity() const { return m_activity; }

    // A reply of the API in words, as the diagnostics page shows it: "вес 0.5 кг, стабильный",
    // "весы Штрих-М Штрих-Принт", "ошибка 100: весы не настроены".
    static QString answerText(const QJsonObject& body);

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QJsonObject information() const;
    QJsonObject weight() const;

    AbstractScale* m_scale = nullptr;
    ActivityRecord m_activity;
};
