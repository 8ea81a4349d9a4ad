#pragma once

#include <QObject>
#include <QPointer>

// A count of requests of one kind being served, with a limit of its own below
// the server's connection limit: slow requests of that kind (those the backend
// keeps waiting) then cannot take every connection, and the local routes keep
// room.
//
// Usage, in the handler of that kind:
//     const InFlightLimit::Slot slot(m_limit);
//     if (!slot.isTaken())
//         return refuse(response);
class InFlightLimit final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InFlightLimit)

public:
    explicit InFlightLimit(int limit, QObject* parent = nullptr) : QObject(parent), m_limit(limit) {}

    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }
    int inFlight() const { return m_inFlight; }

    bool tryTake();
    void release();

    // Takes a place for its lifetime when one is free; a null limit always gives one.
    class Slot final
    {
    public:
        explicit Slot(InFlightLimit* limit);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        bool isTaken() const { return m_taken; }

    private:
        // The limit may go with the server while a handler still waits.
        QPointer<InFlightLimit> m_limit;
        bool m_taken = false;
    };

private:
    int m_limit = 0;
    int m_inFlight = 0;
};
