/*
 * Keeps the state in an atomic so any thread can read or set it; changed() fires only when the
 * state actually changes.
 */
#include "Connectivity.h"

bool Connectivity::isOnline(bool whenUnknown) const
{
    switch (state()) {
    case State::Online:
        return true;
    case State::Offline:
        return false;
    case State::Unknown:
        break;
    }
    return whenUnknown;
}

void Connectivity::set(State state)
{
    // Swapping and comparing in one atomic step means two racing setters of the same state emit
    // only once.
    const int previous = m_state.fetchAndStoreOrdered(static_cast<int>(state));
    if (previous != static_cast<int>(state))
        emit changed(state == State::Online);
}
