#pragma once

// The colours the whole user interface is drawn in: the colour scheme of the
// seed, variant, brightness and pure-black choice, every role a property. The
// scheme is regenerated only when one of those four inputs changes, and all
// roles change together.

#include "ui/shell/theme/color_scheme.h"
#include "ui/shell/theme/type_scale.h"

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <tuple>

class QQmlEngine;
class QJSEngine;

namespace kerravo {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seedColor READ seedColor WRITE setSeedColor NOTIFY inputsChanged)
    Q_PROPERTY(Variant variant READ variant WRITE setVariant NOTIFY inputsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputsChanged)
    Q_PROPERTY(bool pureBlack READ pureBlack WRITE setPureBlack NOTIFY inputsChanged)

    // The user's accent colour (the stored primary colour, the default when
    // none is stored): the accents of every page take it. The controls of the
    // style take the generated scheme's own primary (`schemePrimary`).
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY schemeChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY schemeChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY schemeChanged)
    Q_PROPERTY(QColor schemePrimary READ schemePrimary NOTIFY schemeChanged)
    Q_PROPERTY(QColor schemeOnPrimary READ schemeOnPrimary NOTIFY schemeChanged)
    // Text and icons in the accent, on every page: see `accentInk()`.
    Q_PROPERTY(QColor accentInk READ accentInk NOTIFY schemeChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY schemeChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY schemeChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY schemeChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY schemeChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor error READ error NOTIFY schemeChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY schemeChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY schemeChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY schemeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY schemeChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY schemeChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY schemeChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY schemeChanged)

    // Semantic roles (fixed tones for states, the brand's shades derived from
    // the seed) and the type scale; see the getters.
    Q_PROPERTY(QColor success READ success NOTIFY inputsChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY inputsChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY inputsChanged)
    Q_PROPERTY(QColor info READ info NOTIFY inputsChanged)
    Q_PROPERTY(QColor premium READ premium NOTIFY inputsChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY inputsChanged)
    Q_PROPERTY(QColor delayGood READ delayGood NOTIFY inputsChanged)
    Q_PROPERTY(QColor delaySlow READ delaySlow NOTIFY inputsChanged)
    Q_PROPERTY(QColor delayBad READ delayBad NOTIFY inputsChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY inputsChanged)
    Q_PROPERTY(QColor mutedText READ mutedText NOTIFY inputsChanged)
    Q_PROPERTY(QColor subtleFill READ subtleFill NOTIFY inputsChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY inputsChanged)
    Q_PROPERTY(QColor sheetSurface READ sheetSurface NOTIFY inputsChanged)
    Q_PROPERTY(QColor sheetSurfaceCool READ sheetSurfaceCool NOTIFY inputsChanged)
    Q_PROPERTY(QColor disabledFill READ disabledFill NOTIFY inputsChanged)
    Q_PROPERTY(QColor disabledFillDeep READ disabledFillDeep NOTIFY inputsChanged)
    Q_PROPERTY(QColor brand READ brand NOTIFY inputsChanged)
    Q_PROPERTY(QColor brandDeep READ brandDeep NOTIFY inputsChanged)
    Q_PROPERTY(QColor brandLight READ brandLight NOTIFY inputsChanged)
    Q_PROPERTY(QColor brandMid READ brandMid NOTIFY inputsChanged)
    Q_PROPERTY(QColor brandInk READ brandInk NOTIFY inputsChanged)
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    // What sizes that follow the text scale by half are multiplied by
    // (`16 * Theme.sizeScale` is scaleByTextScale(16)).
    Q_PROPERTY(qreal sizeScale READ sizeScale NOTIFY textScaleChanged)
    // The standard inner space on each side, 16 scaled by the text scale
    // (a caller may set one side to 0).
    Q_PROPERTY(qreal standardInsets READ standardInsets NOTIFY textScaleChanged)
    Q_PROPERTY(kerravo::TypeScale *type READ type CONSTANT)
    // The support button floats over the pages; its top is
    // `floatingButtonRoom` above the page area's bottom edge (the button, 56,
    // over a gap of 8). A page keeps that room (or `serviceButtonStrip`, with
    // a margin of 8 more) free at the end of its content.
    Q_PROPERTY(int floatingButtonRoom READ floatingButtonRoom CONSTANT)
    Q_PROPERTY(int serviceButtonStrip READ serviceButtonStrip CONSTANT)
    // The accent of PRO plans and premium plan chips in the plan store.
    Q_PROPERTY(QColor proAccent READ proAccent CONSTANT)
    // Where the PRO subscribe button's gradient ends, and its label.
    Q_PROPERTY(QColor proAccentDeep READ proAccentDeep CONSTANT)
    Q_PROPERTY(QColor onProAccent READ onProAccent CONSTANT)
    // The fixed colours of the acceleration switch's orbit dots 2 to 8 (the
    // first is the primary colour).
    Q_PROPERTY(QVariantList orbitDotColours READ orbitDotColours CONSTANT)

public:
    // The variants of the theme settings, in their order.
    enum class Variant {
        TonalSpot,
        Fidelity,
        Monochrome,
        Neutral,
        Vibrant,
        Expressive,
        Content,
        Rainbow,
        FruitSalad
    };
    Q_ENUM(Variant)

    // No default constructor, so that QML takes the one instance from create().
    explicit Theme(QObject *parent);

    // The application's one theme; QML sees it as the singleton `Theme`.
    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    QColor seedColor() const { return QColor::fromRgba(seed_); }
    void setSeedColor(const QColor &color);
    Variant variant() const { return variant_; }
    void setVariant(Variant variant);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool pureBlack() const { return pureBlack_; }
    void setPureBlack(bool pureBlack);
    // Changes the four inputs at once, with at most one regeneration.
    Q_INVOKABLE void setOptions(const QColor &seed, Variant variant, bool dark, bool pureBlack);
    QColor accentColor() const { return QColor::fromRgba(accent_); }
    void setAccentColor(const QColor &color);

    // The scheme as shown: forced surfaces, and pure black when dark.
    const color::ColorScheme &scheme() const { return scheme_; }
    QColor role(color::ColorRole role) const { return QColor::fromRgba(scheme_[role]); }

    Q_INVOKABLE QColor darken(const QColor &color, qreal amount = 10) const;
    // The colour with the given opacity (0 to 1).
    Q_INVOKABLE QColor alpha(const QColor &color, qreal opacity) const;
    // The colour of a delay band as the models name it ("good", "slow",
    // "bad", "failed"; others have none).
    Q_INVOKABLE QColor delayColor(const QString &band) const;
    // The colour of a tone a view model names ("success", "warning",
    // "danger", "info", "premium", "muted"); any other name is `fallback`.
    Q_INVOKABLE QColor tone(const QString &name, const QColor &fallback) const;
    // The fixed colours among them, which name a thing whatever the seed and
    // the brightness (a payment brand, the switch's warning and error); any
    // other name is `fallback`.
    static QColor namedTone(QStringView name, const QColor &fallback);
    // The text and icon colour on a fill of `fill`: white, or near-black when
    // white would not stand out (a yellow or light lavender fill): white
    // while its contrast ratio on the fill is at least 3:1.
    Q_INVOKABLE QColor onColour(const QColor &fill) const;

    // States: success green, warning orange, danger red, info blue; premium
    // (paid offers) orange; `onAccent` is the text on any of those fills.
    QColor success() const;
    QColor warning() const;
    QColor danger() const;
    QColor info() const;
    QColor premium() const;
    QColor onAccent() const;
    // The delay bands, the colours of the shared delay rule.
    QColor delayGood() const;
    QColor delaySlow() const;
    QColor delayBad() const;
    // Neutral greys: an inactive mark, secondary text, a quiet fill behind
    // chips and tabs, and a hairline border; each follows the brightness.
    QColor muted() const;
    QColor mutedText() const;
    QColor subtleFill() const;
    QColor hairline() const;
    // The store's dialogs: a near-black sheet when dark, white (or the cool
    // light grey of the purchase confirmation) when light.
    QColor sheetSurface() const;
    QColor sheetSurfaceCool() const;
    // The two greys of a disabled gradient button, lighter first.
    QColor disabledFill() const;
    QColor disabledFillDeep() const;
    // The brand's gradient and accents: the seed itself and shades of its hue
    // (deep and mid for gradients' ends, light for the soft gradient, ink for
    // text on the surface or a light brand tint, darkened until it reads
    // (4.5:1) where the seed is light, and the on-surface colour when dark).
    QColor brand() const { return seedColor(); }
    QColor brandDeep() const;
    QColor brandLight() const;
    QColor brandMid() const;
    QColor brandInk() const;

    // The text-scale setting the type scale follows.
    qreal textScale() const { return type_.scale(); }
    void setTextScale(qreal scale);
    // A size that follows the text scale by half: 16 at 1.0, 19.2 at 1.4.
    qreal sizeScale() const { return (textScale() - 1) * 0.5 + 1; }
    qreal scaleByTextScale(qreal value) const { return value * sizeScale(); }
    qreal standardInsets() const { return scaleByTextScale(16); }
    // The colour of secondary texts: the same colour with its alpha set (not
    // multiplied) to 80 %.
    Q_INVOKABLE static QColor lightColor(QColor color) {
        color.setAlpha(204);
        return color;
    }
    TypeScale *type() { return &type_; }
    static constexpr int floatingButtonRoom() { return 56 + 8; }
    static constexpr int serviceButtonStrip() { return floatingButtonRoom() + 8; }
    static QColor proAccent() { return QColor::fromRgba(0xFFFFB74Du); }
    static QColor proAccentDeep() { return QColor::fromRgba(0xFFFFA726u); }
    static QColor onProAccent() { return QColor(Qt::black); }
    static QVariantList orbitDotColours() {
        QVariantList colours;
        for (const QRgb rgb :
             {0xFF64B5F6u, 0xFFFFB74Du, 0xFFE57373u, 0xFFBA68C8u, 0xFFFFF176u, 0xFFF06292u, 0xFF4DB6ACu})
            colours << QColor::fromRgba(rgb);
        return colours;
    }

    QColor primary() const { return accentColor(); }
    QColor onPrimary() const { return onColour(accentColor()); }
    QColor schemePrimary() const { return role(color::ColorRole::primary); }
    QColor schemeOnPrimary() const { return role(color::ColorRole::onPrimary); }
    // Text and icons in the accent: the scheme's tone of it (a yellow accent
    // itself does not read on a light page), taken further from the page
    // (darker when light, lighter when dark) until it reads at 4.5:1 on each
    // of `accentInkBackgrounds()`. The accent itself stays for fills.
    QColor accentInk() const;
    // What accent text sits on: the page and its containers, the sheets, the
    // quiet fill, and the accent's own 15 % tint of badges and chips.
    QList<QColor> accentInkBackgrounds() const;
    QColor primaryContainer() const { return role(color::ColorRole::primaryContainer); }
    QColor onPrimaryContainer() const { return role(color::ColorRole::onPrimaryContainer); }
    QColor inversePrimary() const { return role(color::ColorRole::inversePrimary); }
    QColor secondary() const { return role(color::ColorRole::secondary); }
    QColor onSecondary() const { return role(color::ColorRole::onSecondary); }
    QColor secondaryContainer() const { return role(color::ColorRole::secondaryContainer); }
    QColor onSecondaryContainer() const { return role(color::ColorRole::onSecondaryContainer); }
    QColor tertiary() const { return role(color::ColorRole::tertiary); }
    QColor onTertiary() const { return role(color::ColorRole::onTertiary); }
    QColor tertiaryContainer() const { return role(color::ColorRole::tertiaryContainer); }
    QColor onTertiaryContainer() const { return role(color::ColorRole::onTertiaryContainer); }
    QColor error() const { return role(color::ColorRole::error); }
    QColor onError() const { return role(color::ColorRole::onError); }
    QColor errorContainer() const { return role(color::ColorRole::errorContainer); }
    QColor onErrorContainer() const { return role(color::ColorRole::onErrorContainer); }
    QColor background() const { return role(color::ColorRole::background); }
    QColor onBackground() const { return role(color::ColorRole::onBackground); }
    QColor surface() const { return role(color::ColorRole::surface); }
    QColor onSurface() const { return role(color::ColorRole::onSurface); }
    QColor surfaceVariant() const { return role(color::ColorRole::surfaceVariant); }
    QColor onSurfaceVariant() const { return role(color::ColorRole::onSurfaceVariant); }
    QColor surfaceDim() const { return role(color::ColorRole::surfaceDim); }
    QColor surfaceBright() const { return role(color::ColorRole::surfaceBright); }
    QColor surfaceContainerLowest() const { return role(color::ColorRole::surfaceContainerLowest); }
    QColor surfaceContainerLow() const { return role(color::ColorRole::surfaceContainerLow); }
    QColor surfaceContainer() const { return role(color::ColorRole::surfaceContainer); }
    QColor surfaceContainerHigh() const { return role(color::ColorRole::surfaceContainerHigh); }
    QColor surfaceContainerHighest() const { return role(color::ColorRole::surfaceContainerHighest); }
    QColor inverseSurface() const { return role(color::ColorRole::inverseSurface); }
    QColor inverseOnSurface() const { return role(color::ColorRole::inverseOnSurface); }
    QColor outline() const { return role(color::ColorRole::outline); }
    QColor outlineVariant() const { return role(color::ColorRole::outlineVariant); }
    QColor shadow() const { return role(color::ColorRole::shadow); }
    QColor scrim() const { return role(color::ColorRole::scrim); }
    QColor surfaceTint() const { return role(color::ColorRole::surfaceTint); }

signals:
    void inputsChanged();
    void schemeChanged();
    void textScaleChanged();

private:
    void update(color::Argb seed, Variant variant, bool dark, bool pureBlack);
    void regenerate();

    color::Argb seed_ = 0xFF6366F1;
    color::Argb accent_ = 0xFF6366F1;
    Variant variant_ = Variant::Content;
    bool dark_ = false;
    bool pureBlack_ = false;
    color::ColorScheme scheme_;
    TypeScale type_;
};

} // namespace kerravo
