/*
 * Tests hue, chroma and tone after rounding, so a tone of 64.4 can still be disliked while 64.5
 * cannot, and rebuilds a disliked colour at tone 70.
 */
#include "ui/shell/theme/dislike_analyzer.h"

namespace kerravo::color {

bool isDisliked(const Hct &hct) {
    const double hue = roundHalfUp(hct.hue());
    const bool huePasses = hue >= 90.0 && hue <= 111.0;
    const bool chromaPasses = roundHalfUp(hct.chroma()) > 16.0;
    const bool tonePasses = roundHalfUp(hct.tone()) < 65.0;
    return huePasses && chromaPasses && tonePasses;
}

Hct fixIfDisliked(const Hct &hct) {
    if (isDisliked(hct))
        return Hct::from(hct.hue(), hct.chroma(), 70.0);
    return hct;
}

} // namespace kerravo::color
