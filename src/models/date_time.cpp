/*
 * Converts between microsecond time stamps, QDateTime and ISO text, and supplies the replaceable
 * clock behind "now". Parsing moves a Cursor over the text; a time with a zone is then worked out
 * by plain arithmetic, while one without goes through QDateTime to get the local offset. Both text
 * forms share one formatter, which takes the calendar fields from QDateTime and adds the
 * microseconds that QDateTime cannot hold.
 */
#include "models/date_time.h"

#include <QTimeZone>

#include <atomic>
#include <cstdio>

namespace kerravo {

namespace {

qint64 systemNowMicros() {
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// Atomic, so the clock can be swapped while other threads read it.
std::atomic<LocalNowSource> nowSource{&systemNowMicros};

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so yoe stays within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool atEnd() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    // Takes exactly count digits. On failure the cursor stays at the offending character and out
    // holds a partial number, so callers must give up.
    bool digits(int count, int &out) {
        out = 0;
        for (int k = 0; k < count; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '9')
                return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    }
};

QString twoDigits(int v) {
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

QString formatted(const DateTime &value, QChar separator) {
    const QDateTime dt = value.toQDateTime();
    const QDate date = dt.date();
    const QTime time = dt.time();
    // The second modulo keeps the remainder positive before 1970 and matches the rounding down in
    // toQDateTime: -1 gives millisecond -1 and 999 microseconds.
    const qint64 micros = ((value.microsSinceEpoch % 1000) + 1000) % 1000;
    QString out = QString::number(date.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') +
                  twoDigits(date.month()) + QLatin1Char('-') + twoDigits(date.day()) + separator +
                  twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
                  twoDigits(time.second()) + QLatin1Char('.') +
                  QString::number(time.msec()).rightJustified(3, QLatin1Char('0'));
    if (micros != 0)
        out += QString::number(micros).rightJustified(3, QLatin1Char('0'));
    if (value.utc)
        out += QLatin1Char('Z');
    return out;
}

} // namespace

DateTime DateTime::fromQDateTime(const QDateTime &value) {
    return {value.toMSecsSinceEpoch() * 1000, value.timeSpec() == Qt::UTC};
}

QDateTime DateTime::toQDateTime() const {
    // Plain division would round towards zero and put times just before the epoch one millisecond
    // late.
    const qint64 ms = microsSinceEpoch >= 0 ? microsSinceEpoch / 1000 : (microsSinceEpoch - 999) / 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, utc ? Qt::UTC : Qt::LocalTime);
}

std::optional<DateTime> DateTime::parseIso(std::string_view text) {
    Cursor c{text};
    int year = 0, month = 0, day = 0;
    if (!c.digits(4, year) || !c.peek('-'))
        return std::nullopt;
    ++c.i;
    if (!c.digits(2, month) || !c.peek('-'))
        return std::nullopt;
    ++c.i;
    if (!c.digits(2, day) || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // The range check above lets 30 February through; this one does not.
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    qint64 fraction = 0; // microseconds
    if (!c.atEnd()) {
        if (!c.peek('T') && !c.peek('t') && !c.peek(' '))
            return std::nullopt;
        ++c.i;
        if (!c.digits(2, hour))
            return std::nullopt;
        if (c.peek(':'))
            ++c.i;
        if (!c.digits(2, minute))
            return std::nullopt;
        // Seconds are optional and may follow without a colon, so 09:05, 09:05:00 and 090500 are
        // all accepted. Any other character is left for the zone step.
        if (c.peek(':') || (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9')) {
            if (c.peek(':'))
                ++c.i;
            if (!c.digits(2, second))
                return std::nullopt;
            if (c.peek('.') || c.peek(',')) {
                ++c.i;
                const std::size_t start = c.i;
                // The weight of the first fraction digit: ".5" gives 500000. After six digits it
                // reaches 0, so further digits are consumed but add nothing.
                qint64 scale = 100000;
                while (!c.atEnd() && text[c.i] >= '0' && text[c.i] <= '9') {
                    fraction += (text[c.i] - '0') * scale;
                    scale /= 10;
                    ++c.i;
                }
                if (c.i == start)
                    return std::nullopt;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }
    // The clock reading counted as if it were UTC; used only when a zone follows.
    const qint64 wallMicros =
        (((daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 +
          minute) *
             60 +
         second) *
            1000000 +
        fraction;
    if (c.atEnd()) {
        // No zone: a local time, with the local offset of that moment.
        const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        // The fraction is added here because QTime holds only milliseconds.
        return DateTime{local.toMSecsSinceEpoch() * 1000 + fraction, false};
    }
    qint64 offsetMicros = 0;
    if (c.peek('Z') || c.peek('z')) {
        ++c.i;
    } else if (c.peek('+') || c.peek('-')) {
        const int sign = c.peek('-') ? -1 : 1;
        ++c.i;
        int oh = 0, om = 0;
        if (!c.digits(2, oh))
            return std::nullopt;
        if (c.peek(':'))
            ++c.i;
        if (!c.atEnd() && !c.digits(2, om))
            return std::nullopt;
        // Zones ahead of UTC are positive and are subtracted below: 09:05+08:00 becomes 01:05 UTC.
        offsetMicros = sign * (static_cast<qint64>(oh) * 3600 + om * 60) * 1000000;
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole value invalid.
    if (!c.atEnd())
        return std::nullopt;
    return DateTime{wallMicros - offsetMicros, true};
}

QString DateTime::toIsoString() const {
    return formatted(*this, QLatin1Char('T'));
}

QString DateTime::toString() const {
    return formatted(*this, QLatin1Char(' '));
}

void setLocalNowSource(LocalNowSource source) {
    // A null source brings back the system clock.
    nowSource.store(source ? source : &systemNowMicros);
}

DateTime localNow() {
    return DateTime::localFromMicros(nowSource.load()());
}

QString formatLogTime(const DateTime &value) {
    // Dropping the UTC mark shows the instant in local time; 19 characters end just before the
    // fraction.
    return DateTime{value.microsSinceEpoch, false}.toString().left(19);
}

QString nowTimestamp() {
    return formatLogTime(localNow());
}

} // namespace kerravo
