#include "ui/shell/theme/theme.h"

#include <algorithm>

#include "models/theme_props.h"
#include "ui/shell/theme/darken_color.h"
#include "ui/shell/theme/theme_seed.h"
#include "ui/widgets/delay_band.h"

#include <QJSEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <cmath>

// The raised controls that every document using the theme imports
// (Kerravo.Style): its static plugin comes with the theme, so that whatever
// loads the interface's documents has it.
Q_IMPORT_QML_PLUGIN(Kerravo_StylePlugin)

namespace kerravo {

Theme::Theme(QObject *parent) : QObject(parent) {
    seed_ = color::kDefaultAccentColor;
    accent_ = defaultPrimaryColor;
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

void Theme::setAccentColor(const QColor &color) {
    if (color.rgba() == accent_)
        return;
    accent_ = color.rgba();
    emit schemeChanged();
}

void Theme::update(color::Argb seed, Variant variant, bool dark, bool pureBlack) {
    if (std::tie(seed, variant, dark, pureBlack) == std::tie(seed_, variant_, dark_, pureBlack_))
        return;
    seed_ = seed;
    variant_ = variant;
    dark_ = dark;
    pureBlack_ = pureBlack;
    const color::ColorScheme previous = scheme_;
    regenerate();
    // Told once the scheme is the new one: what follows the inputs reads
    // its roles too (muted text in dark is the new scheme's text, faded).
    emit inputsChanged();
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

QColor Theme::alpha(const QColor &color, qreal opacity) const {
    QColor c = color;
    c.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return c;
}

QColor Theme::delayColor(const QString &band) const {
    if (band == u"good")
        return delayGood();
    if (band == u"slow")
        return delaySlow();
    if (band == u"bad" || band == u"failed")
        return delayBad();
    return Qt::transparent;
}

QColor Theme::tone(const QString &name, const QColor &fallback) const {
    if (name == u"success")
        return success();
    if (name == u"warning")
        return warning();
    if (name == u"danger")
        return danger();
    if (name == u"info")
        return info();
    if (name == u"premium")
        return premium();
    if (name == u"muted")
        return muted();
    return namedTone(name, fallback);
}

QColor Theme::namedTone(QStringView name, const QColor &fallback) {
    // Fixed colours that name a thing whatever the seed: payment brands, the
    // store hub's entries, the discounted and invitation purple, the plan
    // store's recommended badge and privileges, the cancel-order confirm, the
    // acceleration switch's warning and error snacks, the register and
    // password-reset pages' snack fills, and the QR code's box (white in both brightnesses, so
    // it scans) with the light grey of a picture that did not load.
    static const std::pair<const char16_t *, QRgb> named[] = {
        {u"alipay", 0xFF1677FF},        {u"wechat", 0xFF07C160},           {u"bank", 0xFFFF6B35},
        {u"paypal", 0xFF0070BA},        {u"purple", 0xFF9C27B0},           {u"indigo", 0xFF5856D6},
        {u"tutorial", 0xFF34C759},      {u"website", 0xFF007AFF},          {u"faq", 0xFFFF9500},
        {u"recommended", 0xFFFF6B35},   {u"privilegeDevices", 0xFF3B82F6}, {u"privilegeSpeed", 0xFFEF4444},
        {u"cancelOrder", 0xFFEF4444},   {u"qrBackground", 0xFFFFFFFF},     {u"qrUnavailable", 0xFFEEEEEE},
        {u"switchWarning", 0xFFF57C00}, {u"switchError", 0xFFE53935},      {u"accountError", 0xFFD32F2F},
        {u"emailSuffix", 0xFFFF6B35},   {u"accountSuccess", 0xFF6366F1}};
    for (const auto &[key, rgba] : named)
        if (name == QStringView(key))
            return QColor::fromRgba(rgba);
    return fallback;
}

QColor Theme::success() const {
    return QColor::fromRgba(0xFF4CAF50);
}
QColor Theme::warning() const {
    return QColor::fromRgba(0xFFFF9800);
}
QColor Theme::danger() const {
    return QColor::fromRgba(0xFFF44336);
}
QColor Theme::info() const {
    return QColor::fromRgba(0xFF2196F3);
}
QColor Theme::premium() const {
    return QColor::fromRgba(0xFFFF9800);
}
QColor Theme::onAccent() const {
    return Qt::white;
}
namespace {

double relativeLuminance(const QColor &c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `ink` as it is where it reads on `background` at `ratio`, else darkened in
// steps of its lightness until it does.
QColor readableOn(QColor ink, const QColor &background, double ratio) {
    float h = 0, s = 0, l = 0, a = 1;
    ink.getHslF(&h, &s, &l, &a);
    while (contrastRatio(ink, background) < ratio && l > 0) {
        l = std::max(0.0f, l - 0.02f);
        ink = QColor::fromHslF(h < 0 ? 0 : h, s, l, a);
    }
    return ink;
}

// Over an opaque `below`, `above` at its own alpha.
QColor over(const QColor &above, const QColor &below) {
    const float a = above.alphaF();
    return QColor::fromRgbF(above.redF() * a + below.redF() * (1 - a),
                            above.greenF() * a + below.greenF() * (1 - a),
                            above.blueF() * a + below.blueF() * (1 - a));
}

} // namespace

QList<QColor> Theme::accentInkBackgrounds() const {
    QList<QColor> out{background(),
                      surface(),
                      surfaceContainerLowest(),
                      surfaceContainerLow(),
                      surfaceContainer(),
                      surfaceContainerHigh(),
                      surfaceContainerHighest(),
                      sheetSurface(),
                      sheetSurfaceCool(),
                      subtleFill()};
    QColor tint = accentColor();
    tint.setAlphaF(0.15f);
    const qsizetype opaque = out.size();
    for (qsizetype i = 0; i < opaque; ++i)
        out << over(tint, out[i]);
    return out;
}

QColor Theme::accentInk() const {
    const QList<QColor> backgrounds = accentInkBackgrounds();
    const auto reads = [&](const QColor &ink) {
        return std::all_of(backgrounds.begin(), backgrounds.end(),
                           [&](const QColor &b) { return contrastRatio(ink, b) >= 4.5; });
    };
    QColor ink = schemePrimary();
    float h = 0, s = 0, l = 0, a = 1;
    ink.getHslF(&h, &s, &l, &a);
    while (!reads(ink) && l > 0 && l < 1) {
        l = dark_ ? std::min(1.0f, l + 0.02f) : std::max(0.0f, l - 0.02f);
        ink = QColor::fromHslF(h < 0 ? 0 : h, s, l, a);
    }
    return ink;
}

QColor Theme::onColour(const QColor &fill) const {
    // White keeps the brand's look wherever it reaches the contrast asked of
    // large text and icons (3:1).
    const double onWhite = 1.05 / (relativeLuminance(fill) + 0.05);
    return onWhite >= 3.0 ? QColor(Qt::white) : QColor::fromRgba(0xFF1C1B1F);
}
QColor Theme::delayGood() const {
    return QColor::fromRgba(delayGreen);
}
QColor Theme::delaySlow() const {
    return QColor::fromRgba(delayOrange);
}
QColor Theme::delayBad() const {
    return QColor::fromRgba(delayRed);
}
QColor Theme::muted() const {
    return QColor::fromRgba(0xFF9E9E9E);
}
QColor Theme::mutedText() const {
    return dark_ ? alpha(onSurface(), 0.7) : QColor::fromRgba(0xFF757575);
}
QColor Theme::subtleFill() const {
    return dark_ ? surfaceContainer() : QColor::fromRgba(0xFFF5F5F5);
}
QColor Theme::hairline() const {
    return dark_ ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.08f);
}
QColor Theme::sheetSurface() const {
    return QColor::fromRgba(dark_ ? 0xFF1C1C1E : 0xFFFFFFFF);
}
QColor Theme::sheetSurfaceCool() const {
    return QColor::fromRgba(dark_ ? 0xFF1C1C1E : 0xFFF5F7FA);
}
QColor Theme::disabledFill() const {
    return QColor::fromRgba(dark_ ? 0xFF616161 : 0xFFBDBDBD);
}
QColor Theme::disabledFillDeep() const {
    return QColor::fromRgba(dark_ ? 0xFF424242 : 0xFF9E9E9E);
}

namespace {

// A shade of the seed's hue: saturation and lightness scaled by the ratios
// that turn the default seed into the shade the brand was drawn with, so the
// default looks as designed and another seed gets the same relation.
QColor brandShade(QColor seed, qreal saturation, qreal lightness) {
    float h = 0, s = 0, l = 0, a = 1;
    seed.getHslF(&h, &s, &l, &a);
    return QColor::fromHslF(h < 0 ? 0 : h, qBound(0.0, s * saturation, 1.0), qBound(0.0, l * lightness, 1.0),
                            a);
}

} // namespace

// The default seed 0xFF6366F1 is hsl(239°, 84 %, 67 %).
QColor Theme::brandDeep() const {
    return brandShade(seedColor(), 0.94 / 0.84, 0.52 / 0.67); // 0xFF1215F8
}
QColor Theme::brandLight() const {
    return brandShade(seedColor(), 0.83 / 0.84, 0.75 / 0.67); // 0xFF8A8BF5
}
QColor Theme::brandMid() const {
    return brandShade(seedColor(), 0.89 / 0.84, 0.62 / 0.67); // 0xFF484BF4
}
QColor Theme::brandInk() const {
    // Darkened where a light seed (yellow) leaves the shade unreadable as text.
    return dark_
               ? onSurface()
               : readableOn(brandShade(seedColor(), 0.56 / 0.84, 0.52 / 0.67), surface(), 4.5); // 0xFF3F41C9
}

void Theme::setTextScale(qreal scale) {
    const qreal before = type_.scale();
    type_.setScale(scale);
    if (type_.scale() != before)
        emit textScaleChanged();
}

} // namespace kerravo

static_assert(int(kerravo::Theme::Variant::FruitSalad) == int(kerravo::color::SchemeVariant::fruitSalad));
