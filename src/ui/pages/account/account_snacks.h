#pragma once

// The register and password-reset pages' snacks: the kind keeps its mark, the
// fill is the account pages' own fixed shade whatever the seed (a deeper red
// for errors, orange-red for the missing e-mail suffix, indigo for successes).

#include "ui/shell/theme/theme.h"
#include "ui/widgets/snack.h"

namespace kerravo::account {

inline Snack errorSnack(QString text, int durationMs = 4000) {
    Snack s = Snack::of(QStringLiteral("error"), std::move(text), durationMs);
    s.color = Theme::namedTone(u"accountError", {});
    return s;
}

inline Snack suffixSnack(QString text, int durationMs = 4000) {
    Snack s = Snack::of(QStringLiteral("warning"), std::move(text), durationMs);
    s.color = Theme::namedTone(u"emailSuffix", {});
    return s;
}

inline Snack successSnack(QString text, int durationMs = 4000) {
    Snack s = Snack::of(QStringLiteral("brand"), std::move(text), durationMs);
    s.color = Theme::namedTone(u"accountSuccess", {});
    return s;
}

} // namespace kerravo::account
