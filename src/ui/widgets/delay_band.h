#pragma once

// The one rule for a node's delay as every card, selector and label shows it:
// its band, the band's colour and the text. A delay is absent before any
// test, 0 while a test runs, below 0 when the test failed, else milliseconds.

#include "models/delay.h"

#include <QColor>
#include <QString>

#include <optional>

namespace kerravo {

enum class DelayBand { untested, testing, good, slow, bad, failed };

inline constexpr quint32 delayGreen = 0xFF4CAF50;
inline constexpr quint32 delayOrange = 0xFFFF9800;
inline constexpr quint32 delayRed = 0xFFF44336;

// Below 500 ms good, below 800 slow, from 800 on bad.
DelayBand delayBand(std::optional<qint64> delay);
// The band's name as QML reads it ("untested", "testing", "good", ...).
QString delayBandName(DelayBand band);
// Good green, slow orange, bad and failed red; untested and testing have
// none (transparent).
quint32 bandColor(DelayBand band);
// The colour of a measured or failed delay (0 counts as a running test).
quint32 delayColor(qint64 delay);
// The catalogue's text of a failed test ("Timeout", whatever its kind), else
// the milliseconds;
// `spaced` puts a blank before "ms" (list cards and the node picker), the
// grid's chips have none. Empty while untested or testing.
QString delayText(const DelayEntry &delay, bool spaced);

} // namespace kerravo
