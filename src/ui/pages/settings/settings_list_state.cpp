#include "ui/pages/settings/settings_list_state.h"

#include "ui/pages/settings/settings_store.h"

namespace kerravo {

SettingsListState::SettingsListState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

void SettingsListState::onSetUp() {
    ProviderContainer *p = services_.providersPtr();
    if (!p)
        return;
    subs_ = settings::followSettings(*p, [this] { refresh(); });
    connect(&language_, &MessageLookup::localeChanged, this, [this] {
        if (!closed())
            refresh();
    });
    refresh();
}

void SettingsListState::onDispose() {
    subs_.clear();
}

void SettingsListState::refresh() {
    if (ProviderContainer *p = services_.providersPtr())
        rows_.take(build(settings::snapshotOf(*p)));
}

void SettingsListState::change(const QString &id, const QVariant &value) {
    ProviderContainer *p = services_.providersPtr();
    if (!p || closed())
        return;
    settings::write(*p, settings::applyChange(settings::snapshotOf(*p), id, value));
}

QString SettingsListState::validate(const QString &id, const QString &text) const {
    return settings::validateInput(id, text);
}

} // namespace kerravo
