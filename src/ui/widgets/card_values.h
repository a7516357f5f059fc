#pragma once

// The figures the user card (personal center) and the subscription card
// (dashboard) read from the panel's user and subscription records (their
// numbers with panelNumber), and the traffic-reset dialog's volume text.

#include "services/panel/panel_values.h"

#include <QString>

namespace kerravo {

// The plan's reset price in cents: integers directly, reals cut, texts read as
// integers (0 when not), else 0.
qint64 readResetPrice(const json *value);
// The reset dialog's volume text: "100.00GB", "2.00TB".
QString resetVolumeText(double totalGb);

} // namespace kerravo
