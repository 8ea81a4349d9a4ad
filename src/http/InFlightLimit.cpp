/*
 * Counts places taken against a limit; a Slot takes one when it is built and gives it back when it
 * is destroyed.
 */
#include "InFlightLimit.h"

bool InFlightLimit::tryTake()
{
    if (m_inFlight >= m_limit)
        return false;
    ++m_inFlight;
    return true;
}

void InFlightLimit::release()
{
    // An unmatched release leaves the count at zero.
    if (m_inFlight > 0)
        --m_inFlight;
}

InFlightLimit::Slot::Slot(InFlightLimit* limit) : m_limit(limit)
{
    m_taken = !limit || limit->tryTake();
}

InFlightLimit::Slot::~Slot()
{
    if (m_taken && m_limit)
        m_limit->release();
}
