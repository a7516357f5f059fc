/*
 * Keeps the rows of a settings page in step with the stored records. Setup subscribes to the
 * records and to the language, builds the rows, then starts reading the controller secret, which
 * causes one more build if it arrives while the page is open. An edit only writes to the
 * providers; the rows follow through the subscription's call to refresh.
 */
#include "ui/pages/settings/settings_list_state.h"

#include "ui/pages/settings/settings_store.h"

#include "l10n/app_messages.h"

#include <QPointer>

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
    readControllerSecret();
}

QCoro::Task<> SettingsListState::readControllerSecret() {
    // The state may be destroyed while the read is suspended, so self is tested before any member
    // is touched.
    QPointer<SettingsListState> self(this);
    QCoro::Task<QString> reading = services_.controllerSecret();
    const QString secret = co_await std::move(reading);
    if (!self || closed() || secret == controllerSecret_)
        co_return;
    controllerSecret_ = secret;
    refresh();
}

void SettingsListState::onDispose() {
    subs_.clear();
}

void SettingsListState::refresh() {
    if (ProviderContainer *p = services_.providersPtr()) {
        settings::SettingsSnapshot snapshot = settings::snapshotOf(*p);
        snapshot.controllerSecret = controllerSecret_;
        rows_.take(build(snapshot));
    }
}

void SettingsListState::change(const QString &id, const QVariant &value) {
    ProviderContainer *p = services_.providersPtr();
    if (!p || closed())
        return;
    // Whole records are written, so the change starts from a snapshot taken now; an older one
    // would undo edits made since.
    settings::write(*p, settings::applyChange(settings::snapshotOf(*p), id, value));
}

void SettingsListState::copy(const QString &id) {
    if (id != QLatin1String("controllerSecret") || controllerSecret_.isEmpty())
        return;
    services_.copyText(controllerSecret_);
    services_.showMessage(appMessages().externalControllerSecretCopied());
}

QString SettingsListState::validate(const QString &id, const QString &text) const {
    return settings::validateInput(id, text);
}

} // namespace kerravo
