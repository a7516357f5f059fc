#pragma once

// A JSON number kept as it came: an integer or a real.

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstring>

namespace kerravo {

class Number {
public:
    constexpr Number() = default;
    constexpr Number(qint64 value) : integer_(value), real_(static_cast<double>(value)) {}
    constexpr Number(int value) : Number(static_cast<qint64>(value)) {}
    constexpr Number(double value) : isReal_(true), integer_(static_cast<qint64>(value)), real_(value) {}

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
    bool isReal_ = false;
    qint64 integer_ = 0;
    double real_ = 0.0;
};

} // namespace kerravo
