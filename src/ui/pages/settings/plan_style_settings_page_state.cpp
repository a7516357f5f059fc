/*
 * Reads the stored style at set-up and switches it by writing first: the shown style and the snack
 * change only after the preference was stored.
 */
#include "ui/pages/settings/plan_style_settings_page_state.h"

#include "l10n/app_messages.h"
#include "ui/pages/settings/settings_rules.h"

namespace kerravo {

PlanStyleSettingsPageState::PlanStyleSettingsPageState(QObject *parent)
    : PageState(parent), services_(PageServices<SettingsServices>::current()) {}

void PlanStyleSettingsPageState::onSetUp() {
    style_ = settings::storedPlanStyle(services_.readPreference(settings::planStyleKey));
    isLoading_ = false;
    publishChanges();
}

void PlanStyleSettingsPageState::applyStyle(const QString &key) {
    // A failed write or a closed page leaves the old style showing, with no snack.
    if (closed() || !services_.writePreference(settings::planStyleKey, key))
        return;
    style_ = key;
    publishChanges();
    postSnack(Snack::of(QStringLiteral("brand"), appMessages().switchedToStyle(settings::planStyleName(key)),
                        2000));
}

} // namespace kerravo
