#pragma once

// A point in time with microsecond resolution that remembers whether it is
// a local or a UTC time, as the records' JSON and text forms need both.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

namespace kerravo {

struct DateTime {
    qint64 microsSinceEpoch = 0;
    bool utc = false;

    bool operator==(const DateTime &) const = default;

    static DateTime fromQDateTime(const QDateTime &value);
    static DateTime localFromMicros(qint64 micros) { return {micros, false}; }
    QDateTime toQDateTime() const;

    // ISO 8601: a date, optionally "T" or a blank and a time with an
    // optional fraction and zone ("Z", "+hh:mm", "+hhmm", "+hh"). A zone
    // gives a UTC time, no zone a local one. Nothing when the text is not one.
    static std::optional<DateTime> parseIso(std::string_view text);

    // 2025-10-13T09:05:00.000 (".000123" more when there are microseconds,
    // "Z" for UTC).
    QString toIsoString() const;
    // The same with a blank between date and time.
    QString toString() const;
};

// The current local time; replaceable so the application's clock (or a
// test's) decides what "now" is for records stamped on creation.
using LocalNowSource = qint64 (*)(); // microseconds since the epoch
void setLocalNowSource(LocalNowSource source);
DateTime localNow();

// The 19-character local time text of log lines: 2025-10-13 09:05:00.
QString formatLogTime(const DateTime &value);
QString nowTimestamp();

} // namespace kerravo
