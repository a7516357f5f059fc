#include "ui/shell/theme/theme.h"

#include "ui/shell/theme/darken_color.h"
#include "ui/shell/theme/theme_seed.h"

#include <QJSEngine>

namespace kerravo {

Theme::Theme(QObject *parent) : QObject(parent) {
    seed_ = color::kDefaultAccentColor;
    regenerate();
}

Theme *Theme::instance() {
    static Theme *theme = new Theme(nullptr);
    return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    Theme *theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setSeedColor(const QColor &color) {
    update(color.rgba(), variant_, dark_, pureBlack_);
}

void Theme::setVariant(Variant variant) {
    update(seed_, variant, dark_, pureBlack_);
}

void Theme::setDark(bool dark) {
    update(seed_, variant_, dark, pureBlack_);
}

void Theme::setPureBlack(bool pureBlack) {
    update(seed_, variant_, dark_, pureBlack);
}

void Theme::setOptions(const QColor &seed, Variant variant, bool dark, bool pureBlack) {
    update(seed.rgba(), variant, dark, pureBlack);
}

void Theme::update(color::Argb seed, Variant variant, bool dark, bool pureBlack) {
    if (std::tie(seed, variant, dark, pureBlack) == std::tie(seed_, variant_, dark_, pureBlack_))
        return;
    seed_ = seed;
    variant_ = variant;
    dark_ = dark;
    pureBlack_ = pureBlack;
    emit inputsChanged();
    const color::ColorScheme previous = scheme_;
    regenerate();
    if (scheme_ != previous)
        emit schemeChanged();
}

void Theme::regenerate() {
    const auto generated =
        color::ColorScheme::generate(seed_, color::SchemeVariant(int(variant_)), dark_).withForcedSurfaces();
    scheme_ = dark_ ? color::applyPureBlack(generated, pureBlack_) : generated;
}

QColor Theme::darken(const QColor &color, qreal amount) const {
    return QColor::fromRgba(color::darkenColor(color.rgba(), amount));
}

} // namespace kerravo

static_assert(int(kerravo::Theme::Variant::FruitSalad) == int(kerravo::color::SchemeVariant::fruitSalad));
