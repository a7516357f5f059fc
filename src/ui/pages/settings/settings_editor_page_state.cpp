/*
 * Shows one list or map setting and writes each edit to the store at once. A settings change or a
 * new field name leads to refresh, which takes a fresh snapshot, reads the field both as a list
 * and as a map, and signals only what differs. The edit methods leave the held values alone;
 * refresh is the one place that replaces them.
 */
#include "ui/pages/settings/settings_editor_page_state.h"

#include "state/providers/provider_container.h"
#include "ui/pages/settings/settings_store.h"

namespace kerravo {

SettingsEditorPageState::SettingsEditorPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

void SettingsEditorPageState::setField(const QString &field) {
    if (field == field_)
        return;
    field_ = field;
    emit fieldChanged();
    // Until this runs, the items and entries are still those of the previous field.
    refresh();
}

QString SettingsEditorPageState::title() const {
    return settings::editorTitle(field_);
}

bool SettingsEditorPageState::isMap() const {
    return settings::isMapField(field_);
}

void SettingsEditorPageState::onSetUp() {
    if (ProviderContainer *p = services_.providersPtr())
        subs_ = settings::followSettings(*p, [this] { refresh(); });
    // Fills the values at the start instead of waiting for the first change.
    refresh();
}

// The callbacks capture this, so they must end before the object does; the destructor calls
// dispose for that reason.
void SettingsEditorPageState::onDispose() {
    subs_.clear();
}

void SettingsEditorPageState::refresh() {
    ProviderContainer *p = services_.providersPtr();
    if (!p || closed())
        return;
    const settings::SettingsSnapshot s = settings::snapshotOf(*p);
    const QStringList items = settings::listOf(s, field_);
    QVariantList entries;
    for (const auto &[key, value] : settings::mapOf(s, field_))
        entries << QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
    // Changes to other settings lead here too, so an equal list is not reported to the editor
    // again.
    if (items != items_) {
        items_ = items;
        emit itemsChanged();
    }
    if (entries != entries_) {
        entries_ = entries;
        emit entriesChanged();
    }
}

void SettingsEditorPageState::changeItems(const QStringList &items) {
    // The edit is laid over a snapshot taken now, so it does not build on settings read earlier.
    if (ProviderContainer *p = services_.providersPtr(); p && !closed())
        settings::write(*p, settings::withList(settings::snapshotOf(*p), field_, items));
}

void SettingsEditorPageState::changeEntries(const QVariantList &entries) {
    ProviderContainer *p = services_.providersPtr();
    if (!p || closed())
        return;
    OrderedMap<QString> map;
    for (const QVariant &entry : entries) {
        const QVariantMap e = entry.toMap();
        map.insert(e.value(QStringLiteral("key")).toString(), e.value(QStringLiteral("value")).toString());
    }
    settings::write(*p, settings::withMap(settings::snapshotOf(*p), field_, map));
}

} // namespace kerravo
