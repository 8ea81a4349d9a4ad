#pragma once

#include <QString>

class QObject;
class Scale45;

// The one place that chooses what stands behind the Shtrih scale driver:
// "platform/scale45" "simulator" gives the simulator; any other value the
// vendor's control (its class id when the value is empty), which exists on
// Windows only.
namespace Scale45Factory {

// Null when the chosen driver cannot be created; `error` then says why.
Scale45* create(QObject* parent, QString* error);

} // namespace Scale45Factory
