#include "AbstractPaycard.h"

#include <QtMath>

AbstractPaycard::AbstractPaycard(QObject* parent) : QObject(parent)
{
    // Results cross from the terminal's thread to the server's in queued signals.
    qRegisterMetaType<AbstractPaycard::PayResult>();
    qRegisterMetaType<AbstractPaycard::PayResult>("PayResult");
}

qint64 AbstractPaycard::kopecks(double rubles)
{
    return qRound64(rubles * 100.0);
}
