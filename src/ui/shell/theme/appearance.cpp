/*
 * Turns the stored settings and the desktop's preference into one AppearanceChoice and puts it
 * into effect. follow subscribes to the theme record, the language and the system brightness;
 * whichever changes, appearanceOf works out the whole choice again and apply receives it. apply
 * passes the colours to the Theme singleton, loads a message catalogue when the language differs,
 * and keeps the choice so that the next call can compare with it.
 */
#include "ui/shell/theme/appearance.h"

#include "l10n/locale_id.h"
#include "l10n/message_lookup.h"
#include "platform/linux/desktop_color_scheme.h"
#include "state/providers/provider_container.h"
#include "ui/shell/theme/theme.h"
#include "ui/shell/theme/theme_seed.h"

#include <QJSEngine>
#include <QLocale>

namespace kerravo {

AppearanceChoice appearanceOf(const ThemeProps &theme, const AppSettingProps &app, bool systemDark,
                              const QString &systemLocale) {
    AppearanceChoice c;
    c.dark = theme.themeMode == AppThemeMode::dark || (theme.themeMode == AppThemeMode::system && systemDark);
    c.seed = color::chooseSeedColor(theme.primaryColor, std::nullopt, color::kDefaultAccentColor, c.dark);
    c.accent = theme.primaryColor.value_or(defaultPrimaryColor);
    c.pureBlack = theme.pureBlack;
    c.variant = theme.schemeVariant;
    c.textScale = theme.textScale;
    // Stays empty when the system locale does not parse; the resolver then has just the stored
    // language to go by.
    QList<LocaleId> preferred;
    if (const std::optional<LocaleId> system = parseLocale(systemLocale))
        preferred << *system;
    c.localeName = resolveSupportedLocale(parseLocale(app.locale), preferred).toString();
    return c;
}

Appearance *Appearance::instance() {
    // The process's one; an engine that asks for it never owns it.
    static Appearance *one = [] {
        auto *a = new Appearance(nullptr);
        QJSEngine::setObjectOwnership(a, QJSEngine::CppOwnership);
        return a;
    }();
    return one;
}

void Appearance::apply(const AppearanceChoice &choice) {
    Theme::instance()->setOptions(QColor::fromRgba(choice.seed), Theme::Variant(int(choice.variant)),
                                  choice.dark, choice.pureBlack);
    Theme::instance()->setAccentColor(QColor::fromRgba(choice.accent));
    // The empty test makes the first call load a catalogue whatever the name; later calls with the
    // same non-empty name skip the load.
    if (choice.localeName != choice_.localeName || choice_.localeName.isEmpty())
        MessageLookup().load(choice.localeName);
    // Compared before choice_ is overwritten, or it would never differ. Both QML properties come
    // from the text scale, so nothing else needs the signal.
    const bool scaleChanged = !(choice.textScale == choice_.textScale);
    choice_ = choice;
    if (scaleChanged)
        emit changed();
}

void Appearance::follow(ProviderContainer &p, DesktopColorScheme &desktop) {
    // The desktop's preference as the platform's brightness, now and on each change.
    p.systemBrightnessProvider().setValue(desktop.brightness());
    // Calling follow again replaces the old connection instead of adding a second one.
    disconnect(desktopChanges_);
    desktopChanges_ = connect(&desktop, &DesktopColorScheme::brightnessChanged, this,
                              [&p](Brightness b) { p.systemBrightnessProvider().setValue(b); });
    // Holds the container by reference, so the container must outlive these subscriptions and the
    // desktop connection.
    const auto update = [this, &p] {
        const QString system = QLocale::system().name();
        apply(appearanceOf(p.themeSettingProvider().state(), p.appSettingProvider().state(),
                           p.systemBrightnessProvider().state() == Brightness::dark,
                           system == QLatin1String("C") ? QStringLiteral("en") : system));
    };
    subs_.clear();
    const auto any = [update](const auto &, const auto &) { update(); };
    subs_.push_back(p.themeSettingProvider().listen(any));
    // Narrowed to the locale, so changes to other application settings do not rebuild the theme.
    subs_.push_back(p.appSettingProvider().select(
        [](const AppSettingProps &a) { return a.locale; },
        std::function<void(const std::optional<std::optional<QString>> &, const std::optional<QString> &)>(
            [update](const auto &, const auto &) { update(); })));
    subs_.push_back(p.systemBrightnessProvider().listen(any));
    update();
}

} // namespace kerravo
