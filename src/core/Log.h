#pragma once

#include <QtDebug>

// Log lines are read by support staff and are part of the behaviour: they are
// written exactly as given, without the quotes and separating blanks that
// QDebug adds by default. The default category is kept on purpose.
#define tDebug() qDebug().noquote().nospace()
#define tInfo() qInfo().noquote().nospace()
#define tWarning() qWarning().noquote().nospace()
#define tCritical() qCritical().noquote().nospace()
