/*
 * Mirrors the requested outbound mode as its JSON text and passes taps on to the controller. The
 * text is read at construction, read again once the subscription stands, and then follows each
 * change of the configuration's mode. Without providers it keeps its initial value, and without a
 * controller a tap does nothing.
 */
#include "ui/pages/dashboard/mode_selector_state.h"

#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/dashboard/dashboard_services.h"

#include <vector>

namespace kerravo {

// ---- Outbound mode ---------------------------------------------------------

ModeSelectorState::ModeSelectorState(QObject *parent)
    : ModeSelectorState(DashboardPageServices::current().providersPtr(),
                        DashboardPageServices::current().currentController(), parent) {}

ModeSelectorState::ModeSelectorState(ProviderContainer *providers, AppController *controller, QObject *parent)
    : PageState(parent), providers_(providers), controller_(controller) {
    if (providers_)
        mode_ = enumJsonText(providers_->patchClashConfigProvider().state().mode);
}

ModeSelectorState::~ModeSelectorState() {
    dispose();
}

void ModeSelectorState::onSetUp() {
    if (!providers_)
        return;
    const AliveToken alive = aliveToken();
    subscription_ = std::make_shared<Subscription>(providers_->patchClashConfigProvider().select(
        [](const ClashConfig &c) { return c.mode; },
        std::function<void(const std::optional<Mode> &, const Mode &)>(
            [this, alive](const auto &, Mode next) {
                if (!stillAlive(alive))
                    return;
                mode_ = enumJsonText(next);
                publishChanges();
            })));
    // Catches a change made after the constructor read the mode but before the subscription
    // existed.
    mode_ = enumJsonText(providers_->patchClashConfigProvider().state().mode);
    publishChanges();
}

void ModeSelectorState::onDispose() {
    subscription_.reset();
}

void ModeSelectorState::select(const QString &mode) {
    const std::optional<Mode> target = enumFromJsonText<Mode>(mode.toStdString());
    // A text that names no mode is dropped, so the controller receives only values of the enum.
    if (!target || mode == mode_ || !controller_)
        return;
    // mode_ is left alone here: it moves when the configuration provider reports the new mode, so
    // the selector does not show a change that was not taken up.
    controller_->changeMode(*target);
}

} // namespace kerravo
