/*
 * The page stores no theme values of its own. Getters read the provider's current record, and each
 * change starts from that record, alters what it needs and writes a whole new one. The provider's
 * listener then runs `publish()`, which is why the setters announce no property changes
 * themselves. The subscription is made at set-up and dropped at dispose.
 */
#include "ui/pages/settings/theme_settings_page_state.h"

#include "l10n/app_messages.h"
#include "models/settings_json.h"
#include "state/providers/provider_container.h"
#include "ui/pages/settings/settings_rules.h"

namespace kerravo {

ThemeSettingsPageState::ThemeSettingsPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

void ThemeSettingsPageState::onSetUp() {
    // Without a container there is nothing to follow, but the page still publishes once below,
    // with the values of a default record.
    if (ProviderContainer *p = services_.providersPtr())
        sub_.emplace(p->themeSettingProvider().listen([this](const auto &, const auto &) { publish(); }));
    publish();
}

void ThemeSettingsPageState::publish() {
    // The `swatches` property is CONSTANT, so no property signal tells the view about new rows;
    // the model has to be refreshed itself.
    swatchesModel_.refresh();
    publishChanges();
}

void ThemeSettingsPageState::onDispose() {
    sub_.reset();
}

ThemeProps ThemeSettingsPageState::props() const {
    ProviderContainer *p = services_.providersPtr();
    // A default record stands in when there is no container, so the getters need no null check of
    // their own.
    return p ? p->themeSettingProvider().state() : ThemeProps{};
}

void ThemeSettingsPageState::write(const ThemeProps &next) {
    // A write after the page closed is dropped, as is one without a container.
    if (ProviderContainer *p = services_.providersPtr(); p && !closed())
        p->themeSettingProvider().setValue(next);
}

QString ThemeSettingsPageState::themeMode() const {
    return enumName(props().themeMode);
}

bool ThemeSettingsPageState::isDefaultColor() const {
    // The default stored or none stored: the same colour either way.
    return props().primaryColor.value_or(defaultPrimaryColor) == defaultPrimaryColor;
}

QColor ThemeSettingsPageState::themeColor() const {
    return QColor::fromRgba(props().primaryColor.value_or(defaultPrimaryColor));
}

QVariantList ThemeSettingsPageState::swatches() const {
    const ThemeProps t = props();
    // The swatch of the colour in use is ticked, the default's when none is stored.
    const quint32 current = t.primaryColor.value_or(defaultPrimaryColor);
    QVariantList list;
    // The comparison covers all 32 bits, alpha included. A colour in use that is missing from the
    // list leaves every row unticked.
    for (quint32 argb : t.primaryColors)
        list << QVariantMap{{QStringLiteral("color"), QColor::fromRgba(argb)},
                            {QStringLiteral("selected"), current == argb}};
    return list;
}

bool ThemeSettingsPageState::pureBlack() const {
    return props().pureBlack;
}

double ThemeSettingsPageState::scale() const {
    return props().textScale.scale;
}

int ThemeSettingsPageState::percent() const {
    return settings::fontPercent(props().textScale.scale);
}

void ThemeSettingsPageState::setThemeMode(const QString &mode) {
    // An unknown mode name finds no value, and the record stays as it was.
    const auto value = enumFromTable<AppThemeMode>(EnumNames<AppThemeMode>::names, mode.toStdString());
    if (!value)
        return;
    ThemeProps next = props();
    next.themeMode = *value;
    write(next);
}

void ThemeSettingsPageState::selectSwatch(int index) {
    ThemeProps next = props();
    // The index comes from the view, so it is checked against the list in the record as it is now.
    if (index < 0 || index >= next.primaryColors.size())
        return;
    next.primaryColor = next.primaryColors[index];
    write(next);
}

void ThemeSettingsPageState::addCustomColor(const QColor &color) {
    // The alpha bits are forced on, so a half-transparent 0x80FF0000 is stored as the opaque
    // 0xFFFF0000.
    const quint32 argb = color.rgba() | 0xFF000000u;
    write(settings::withCustomColor(props(), argb));
    postSnack(Snack::filled(QColor::fromRgba(argb), appMessages().colorPickerCustomColorAdded(), 2000));
}

void ThemeSettingsPageState::setPureBlack(bool on) {
    ThemeProps next = props();
    next.pureBlack = on;
    write(next);
}

void ThemeSettingsPageState::setScale(double value) {
    ThemeProps next = props();
    // The value is snapped before it is stored, so `scale()` and `percent()` report the snapped
    // size and not the raw input.
    next.textScale = TextScale{true, settings::snapTextScale(value)};
    write(next);
}

void ThemeSettingsPageState::resetColor() {
    ThemeProps next = props();
    // The stored colour is cleared instead of being set to the default; the getters fall back to
    // `defaultPrimaryColor`, and the swatch list is kept.
    next.primaryColor = std::nullopt;
    write(next);
    postSnack(Snack::filled(QColor::fromRgba(defaultPrimaryColor), appMessages().resetColorSuccess(), 2000));
}

} // namespace kerravo
