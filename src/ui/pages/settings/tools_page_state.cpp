/*
 * Feeds the tools page from two providers: the navigation state gives the feature cards, the app
 * settings give the language. Changes in either, and a change of the message language, all end in
 * `publish()`. Choosing a language just updates the app settings record; the page's texts follow
 * through the listeners.
 */
#include "ui/pages/settings/tools_page_state.h"

#include "l10n/message_lookup.h"
#include "state/providers/provider_container.h"
#include "ui/pages/settings/settings_rules.h"
#include "ui/shell/navigation.h"

namespace kerravo {

ToolsPageState::ToolsPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

void ToolsPageState::onSetUp() {
    if (ProviderContainer *p = services_.providersPtr()) {
        const auto changed = [this](const auto &, const auto &) { publish(); };
        subs_.push_back(p->moreToolsSelectorStateProvider().listen(changed));
        subs_.push_back(p->appSettingProvider().listen(changed));
    }
    // Titles and descriptions are turned into text when the rows are built, so a new language
    // needs a rebuild even if neither provider changed. `onDispose()` clears the subscriptions but
    // not this connection, hence the test for a closed page.
    connect(&language_, &MessageLookup::localeChanged, this, [this] {
        if (!closed())
            publish();
    });
    publish();
}

void ToolsPageState::publish() {
    featuresModel_.refresh();
    publishChanges();
}

void ToolsPageState::onDispose() {
    subs_.clear();
}

QVariantList ToolsPageState::features() const {
    QVariantList list;
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return list;
    const MessageLookup lookup;
    // An item without a description gets an empty text, so each row carries the same four roles.
    for (const NavigationItem &item : p->moreToolsSelectorStateProvider().state().navigationItems)
        list << QVariantMap{
            {QStringLiteral("iconName"), item.icon},
            {QStringLiteral("title"), pageLabelTitle(item.label)},
            {QStringLiteral("description"), item.description ? lookup.message(*item.description) : QString()},
            {QStringLiteral("document"), item.builder}};
    return list;
}

QString ToolsPageState::locale() const {
    ProviderContainer *p = services_.providersPtr();
    // No stored locale is reported as "", the key that `chooseLocale()` turns back into no locale.
    return p ? p->appSettingProvider().state().locale.value_or(QString()) : QString();
}

QString ToolsPageState::languageText() const {
    ProviderContainer *p = services_.providersPtr();
    return settings::localeText(p ? p->appSettingProvider().state().locale : std::nullopt);
}

QStringList ToolsPageState::localeOptions() const {
    return settings::localeOptions();
}

QStringList ToolsPageState::localeOptionTexts() const {
    QStringList texts;
    // The texts keep the order of `localeOptions()`, so the same index fits both lists. The empty
    // option is passed as no locale, just as `languageText()` does when none is stored, so both
    // show the same words.
    for (const QString &option : settings::localeOptions())
        texts << settings::localeText(option.isEmpty() ? std::nullopt : std::optional(option));
    return texts;
}

void ToolsPageState::chooseLocale(const QVariant &choice) {
    // An undefined answer would convert to "", which is also the key for no stored locale. It must
    // therefore be turned away before its text is looked up, or dismissing the dialog could clear
    // the language. A key outside the options is ignored too.
    ProviderContainer *p = services_.providersPtr();
    // A dismissed dialog is not a choice: nothing is written.
    if (!p || closed() || !choice.isValid() || choice.isNull() ||
        !settings::localeOptions().contains(choice.toString()))
        return;
    const QString key = choice.toString();
    // The change is applied to the record handed in by the provider, so the other app settings
    // keep their values.
    p->appSettingProvider().updateState([&key](AppSettingProps props) {
        props.locale = key.isEmpty() ? std::nullopt : std::optional(key);
        return props;
    });
}

} // namespace kerravo
