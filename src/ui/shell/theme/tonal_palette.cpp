/*
 * Builds a palette from a colour's hue and chroma, dropping its tone.
 */
#include "ui/shell/theme/tonal_palette.h"

namespace kerravo::color {

TonalPalette TonalPalette::fromArgb(Argb argb) {
    return fromHct(Hct::fromArgb(argb));
}

} // namespace kerravo::color
