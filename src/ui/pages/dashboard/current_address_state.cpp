/*
 * Turns the detection state, the running switch, the start time and the flag service address into
 * one view struct that QML reads as strings. Whatever input changes, control ends in redraw(),
 * which computes the whole view afresh and publishes the differences, so no getter holds state of
 * its own. Between set-up and disposal a subscription to the detection triggers the same path.
 */
#include "ui/pages/dashboard/current_address_state.h"

#include "state/preferences_store.h"
#include "state/providers/network_detection.h"
#include "ui/pages/dashboard/dashboard_services.h"

#include <QUrl>

namespace kerravo {

// The delegated constructor has already drawn once with the default flag address; the setter draws
// again only if the configured address differs.
CurrentAddressState::CurrentAddressState(QObject *parent)
    : CurrentAddressState(DashboardPageServices::current().detectionRef(),
                          DashboardPageServices::current().sw.clockRef(), parent) {
    setFlagServiceUrl(DashboardPageServices::current().flagServiceUrl());
}

QString CurrentAddressState::storedFlagServiceUrl(const PreferencesStore *store) {
    const std::optional<QString> stored = store ? store->getString(flagServiceKey) : std::nullopt;
    if (!stored)
        return defaultFlagServiceUrl;
    // Surrounding spaces are trimmed first, since strict parsing rejects malformed text instead of
    // repairing it. An http address or one without a host falls back to the default.
    const QUrl url(stored->trimmed(), QUrl::StrictMode);
    // The service is an https one; anything else is not an address of it.
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return defaultFlagServiceUrl;
    return url.toString(QUrl::FullyEncoded);
}

CurrentAddressState::CurrentAddressState(NetworkDetection &detection, Clock &clock, QObject *parent)
    : PageState(parent), detection_(detection), clock_(clock) {
    // Fills the view at once, so the getters give real values even before set-up.
    redraw();
}

CurrentAddressState::~CurrentAddressState() {
    // Runs here while the onDispose override can still be reached; in the base destructor this
    // class's part is already gone.
    dispose();
}

void CurrentAddressState::onSetUp() {
    // The listener checks this token before touching the page, so a late notification does not
    // reach a destroyed object.
    const AliveToken alive = aliveToken();
    subscription_ =
        std::make_shared<Subscription>(detection_.state().listen([this, alive](const auto &, const auto &) {
            if (stillAlive(alive))
                redraw();
        }));
    // Picks up what the detection changed between construction and the subscription.
    redraw();
}

void CurrentAddressState::onDispose() {
    subscription_.reset();
}

void CurrentAddressState::setIsRunning(bool running) {
    if (running == isRunning_)
        return;
    isRunning_ = running;
    redraw();
}

void CurrentAddressState::setStartTime(const QDateTime &time) {
    if (time == startTime_)
        return;
    startTime_ = time;
    redraw();
}

void CurrentAddressState::setFlagServiceUrl(const QString &url) {
    if (url == flagServiceUrl_)
        return;
    flagServiceUrl_ = url;
    redraw();
}

void CurrentAddressState::redraw() {
    // An unset QDateTime is invalid and becomes "no start time", not a number that would pass for
    // a real moment.
    const std::optional<qint64> start =
        startTime_.isValid() ? std::optional<qint64>(startTime_.toMSecsSinceEpoch()) : std::nullopt;
    view_ = dashboard::addressView(detection_.state().state(), isRunning_, start, clock_.nowMs(),
                                   flagServiceUrl_);
    publishChanges();
}

QString CurrentAddressState::tone() const {
    switch (view_.tone) {
    case dashboard::AddressView::Tone::normal:
        return QStringLiteral("normal");
    case dashboard::AddressView::Tone::disconnected:
        return QStringLiteral("disconnected");
    case dashboard::AddressView::Tone::detecting:
        break;
    }
    // The detecting case breaks out to this return, which also covers a value outside the enum;
    // flag() and badge() do the same with "none".
    return QStringLiteral("detecting");
}

QString CurrentAddressState::flag() const {
    switch (view_.flag) {
    case dashboard::AddressView::Flag::image:
        return QStringLiteral("image");
    case dashboard::AddressView::Flag::icon:
        return QStringLiteral("icon");
    case dashboard::AddressView::Flag::none:
        break;
    }
    return QStringLiteral("none");
}

QString CurrentAddressState::badge() const {
    switch (view_.badge) {
    case dashboard::AddressView::Badge::active:
        return QStringLiteral("active");
    case dashboard::AddressView::Badge::notActive:
        return QStringLiteral("notActive");
    case dashboard::AddressView::Badge::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace kerravo
