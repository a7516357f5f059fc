#pragma once

// A JSON number kept as it came: an integer or a real.

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <limits>

namespace kerravo {

class Number {
public:
    constexpr Number() = default;
    constexpr Number(qint64 value) : integer_(value), real_(static_cast<double>(value)) {}
    constexpr Number(int value) : Number(static_cast<qint64>(value)) {}
    constexpr Number(double value) : isReal_(true), integer_(truncated(value)), real_(value) {}

    bool isReal() const { return isReal_; }
    qint64 toInt() const { return integer_; } // a real truncated toward zero
    double toDouble() const { return real_; }

    // Numerically equal (1 equals 1.0, 0.0 equals -0.0), or the same bits (a NaN equals itself).
    bool operator==(const Number &o) const {
        if (!isReal_ && !o.isReal_)
            return integer_ == o.integer_;
        return real_ == o.real_ || std::memcmp(&real_, &o.real_, sizeof real_) == 0;
    }

private:
    // Toward zero, held at the ends of the range (NaN as 0): a cast of a real
    // outside the range is undefined.
    static constexpr qint64 truncated(double value) {
        if (!(value == value))
            return 0;
        if (value >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (value <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(value);
    }

    bool isReal_ = false;
    qint64 integer_ = 0;
    double real_ = 0.0;
};

} // namespace kerravo
