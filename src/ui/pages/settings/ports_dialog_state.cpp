/*
 * Edits the core's ports as texts and writes them back in one step. The constructor fills the
 * texts from the current config, or from a default one when there is no container; after that
 * setText changes them in memory only, and the errors are worked out from them at each read.
 * Submit checks the texts before it writes, while reset bypasses them and writes the defaults.
 */
#include "ui/pages/settings/ports_dialog_state.h"

#include "l10n/app_messages.h"
#include "state/providers/provider_container.h"

namespace kerravo {

PortsDialogState::PortsDialogState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {
    if (ProviderContainer *p = services_.providersPtr())
        texts_ = settings::portTextsOf(p->patchClashConfigProvider().state());
    else
        texts_ = settings::portTextsOf(ClashConfig{});
}

void PortsDialogState::onSetUp() {}

QStringList PortsDialogState::texts() const {
    return QStringList(texts_.begin(), texts_.end());
}

QStringList PortsDialogState::labels() const {
    QStringList labels;
    for (int i = 0; i < settings::portCount; ++i)
        labels << settings::portLabel(i);
    return labels;
}

QStringList PortsDialogState::errors() const {
    QStringList errors;
    for (int i = 0; i < settings::portCount; ++i)
        errors << settings::portError(texts_, i);
    return errors;
}

void PortsDialogState::setText(int index, const QString &text) {
    if (index < 0 || index >= settings::portCount || texts_[std::size_t(index)] == text)
        return;
    texts_[std::size_t(index)] = text;
    emit textsChanged();
}

void PortsDialogState::toggleExpanded() {
    expanded_ = !expanded_;
    emit expandedChanged();
}

bool PortsDialogState::submit() {
    ProviderContainer *p = services_.providersPtr();
    if (const std::optional<int> failing = settings::firstFailingPort(texts_)) {
        // A failing field that is hidden is shown, so the user sees why.
        tried_ = true;
        // Field 0 is the one that needs no expanding: a failure at index 2 opens the dialog's
        // other fields, one at index 0 leaves them as they are.
        if (*failing > 0)
            expanded_ = true;
        // Sent even when expanded_ did not change, because tried_ reports through the same signal.
        emit expandedChanged();
        return false;
    }
    if (!p)
        return false;
    // The texts are applied to the config as it is now, not as it was when the dialog opened.
    const std::optional<ClashConfig> next =
        settings::withPorts(p->patchClashConfigProvider().state(), texts_);
    if (!next)
        return false;
    p->patchClashConfigProvider().setValue(*next);
    return true;
}

QCoro::Task<> PortsDialogState::resetTask() {
    const AliveToken alive = aliveToken();
    const SettingsServices services = services_;
    const std::optional<bool> yes = co_await showTipThrough(services.showDialog, appMessages().resetTip());
    if (!yes.value_or(false) || !stillAlive(alive))
        co_return;
    if (ProviderContainer *p = services.providersPtr())
        p->patchClashConfigProvider().updateState(
            [](const ClashConfig &c) { return std::optional(settings::withDefaultPorts(c)); });
    // Sent with or without a container, so a confirmed reset asks for the close either way.
    emit closeRequested();
}

} // namespace kerravo
