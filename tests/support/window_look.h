#pragma once

namespace kerravo::test {

// What a test window written in QML takes from the shell's window: Material
// light or dark, the accent, and the font that keeps button and tab labels as
// written.
inline constexpr const char *shellWindowLook = "Material.theme: Theme.dark ? Material.Dark : Material.Light; "
                                               "Material.accent: Theme.primary; "
                                               "font.capitalization: Font.MixedCase; ";

} // namespace kerravo::test
