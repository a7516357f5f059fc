/*
 * Turns provider state and button presses into what the proxies page shows. Listeners set up in
 * onSetUp keep two flags current, and a change of either one also makes the menu be read again.
 * The node update and the delay test run as coroutines that can outlive the page, so after a wait
 * they check an alive token before touching it. One testing flag spans a test and the button's
 * return animation: pressDelayTest sets it, delayTestFinished asks for the animation, and
 * delayTestRecovered clears it.
 */
#include "proxies_page_state.h"

#include "l10n/app_messages.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/pages/proxies/proxies_rules.h"

#include <QPointer>

namespace kerravo {

namespace {
const QColor red = QColor::fromRgba(delayRed);
const QColor blue = QColor::fromRgba(0xFF2196F3);
} // namespace

// The menu is computed from both flags, so each flag's signal is forwarded and the bindings on the
// menu reread it.
ProxiesPageState::ProxiesPageState(QObject *parent) : PageState(parent) {
    connect(this, &ProxiesPageState::isTabChanged, this, &ProxiesPageState::menuChanged);
    connect(this, &ProxiesPageState::hasProvidersChanged, this, &ProxiesPageState::menuChanged);
}

// Builds a new list on every read, with labels taken from the current messages. The settings entry
// is there whatever the flags say.
QVariantList ProxiesPageState::menu() const {
    const AppMessages &m = appMessages();
    auto entry = [](const QString &label, const char *icon, const char *action) {
        return QVariantMap{{QStringLiteral("label"), label},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("action"), QString::fromLatin1(action)}};
    };
    QVariantList items{entry(m.settings(), "settings", "settings")};
    if (hasProviders_)
        items.append(entry(m.providers(), "hub", "providers"));
    if (!isTab_)
        items.append(entry(m.iconConfiguration(), "image", "iconConfiguration"));
    return items;
}

// Disposes here, while the object is still a ProxiesPageState: virtual calls made from the base
// destructor no longer reach this class's overrides. The listeners capture this, so they must go
// before the members do.
ProxiesPageState::~ProxiesPageState() {
    dispose();
    subscriptions_.clear();
}

// Without a container nothing is followed and the flags keep their defaults: tab layout, no
// providers.
void ProxiesPageState::onSetUp() {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    subscriptions_.push_back(p->providersProvider().listen(
        [this](const auto &, const QList<ExternalProvider> &list) {
            const bool next = !list.isEmpty();
            // Only the step between empty and non-empty counts: a list growing from one provider
            // to three emits nothing.
            if (next != hasProviders_) {
                hasProviders_ = next;
                emit hasProvidersChanged();
            }
        },
        true));
    subscriptions_.push_back(p->proxiesStyleSettingProvider().listen(
        [this](const auto &, const ProxiesStyle &style) {
            const bool next = style.type == ProxiesType::tab;
            if (next != isTab_) {
                isTab_ = next;
                emit isTabChanged();
            }
        },
        true));
}

void ProxiesPageState::onDispose() {
    subscriptions_.clear();
}

// Dropping the returned task does not cancel it; the coroutine runs on by itself and turns its
// exceptions into messages.
void ProxiesPageState::updateNodes() {
    runUpdateNodes();
}

// Fetches the subscription URL, then refreshes all profiles and reports one combined result. The
// services are held by value in the coroutine frame, so they stay usable across the waits even if
// the page goes away.
QCoro::Task<> ProxiesPageState::runUpdateNodes() {
    const AliveToken alive = aliveToken();
    QPointer<ProxiesPageState> self(this);
    const ProxiesPageServices services = ProxiesServices::current();
    const AppMessages &m = appMessages();
    // Captures by reference are fine here because the locals live in the coroutine frame, as this
    // lambda does. The check comes first since the page may be gone after any wait.
    auto show = [&](const QString &text, const QColor &color, int ms) {
        if (stillAlive(alive) && self)
            self->postSnack(Snack::filled(color, text, ms));
    };
    auto showPrimary = [&](const QString &text, int ms) {
        if (stillAlive(alive) && self)
            self->postSnack(Snack::of(QStringLiteral("primaryText"), text, ms));
    };
    showPrimary(m.fetchingLatestNodes(), 2000);
    try {
        const std::optional<QString> url = co_await services.subscribeUrl();
        if (!url || url->isEmpty()) {
            show(m.cannotFetchNodes(), red, 2000);
            co_return;
        }
        // Read only after the wait, and the profile list is copied, so later waits do not depend
        // on the container.
        ProviderContainer *p = services.providersPtr();
        const QList<Profile> profiles = p ? p->profilesProvider().state() : QList<Profile>();
        if (profiles.isEmpty()) {
            show(m.noNodesToUpdate(), QColor(), 0);
            co_return;
        }
        show(m.updatingNodes(), blue, 0);
        // Only the panel's own subscription follows the account's URL; a
        // profile of another issuer keeps its address and is refreshed as is.
        const QList<Profile> updates = profilesToUpdate(profiles, *url, services.isPanelUrl);
        // A QCoro task starts running when it is created, so the updates overlap instead of each
        // waiting for the one before.
        std::vector<QCoro::Task<QString>> runs;
        for (const Profile &profile : updates)
            runs.push_back(
                [](std::function<QCoro::Task<>(Profile)> update, Profile pr) -> QCoro::Task<QString> {
                    // Taken before the profile is moved into the update, since the error text
                    // still needs it. A profile without a label is named by its id.
                    const QString label = pr.label.value_or(pr.id);
                    try {
                        co_await update(std::move(pr));
                    } catch (const std::exception &e) {
                        // A failure becomes text, so one bad profile does not stop the others. A
                        // profile "A" failing with "timeout" gives "A: timeout" and a line break;
                        // success gives an empty string.
                        co_return label + QStringLiteral(": ") + QString::fromUtf8(e.what()) +
                            QStringLiteral(" \n");
                    }
                    co_return QString();
                }(services.updateProfile, profile));
        QString errors;
        for (auto &run : runs) {
            // Awaited in list order, so the errors appear in profile order whichever update ends
            // first.
            const QString error = co_await run;
            errors += error;
        }
        // The tip below does not go through the guarded lambdas, so the page is checked here.
        if (!stillAlive(alive) || !self)
            co_return;
        if (!errors.isEmpty())
            proxiesShowTip(m.tip(), errors);
        else
            showPrimary(m.nodesUpdateSuccess(), 0);
    } catch (const std::exception &e) {
        // Reached when fetching the URL or preparing the updates throws; failures of single
        // profiles were already collected above.
        show(m.updateFailed(QString::fromUtf8(e.what())), red, 3000);
    }
}

// Looks the current group up among the groups filtered by the page's query. If it is not found
// there, the controller is still called, with no names and no test URL.
QCoro::Task<> ProxiesPageState::testCurrentGroup() {
    ProviderContainer *p = proxiesProviders();
    AppController *controller = proxiesController();
    if (!p || !controller)
        co_return;
    const std::optional<QString> current = controller->getCurrentGroupName();
    const QList<Group> groups = filterGroups(p->currentGroupsStateProvider().state().value,
                                             p->queryMapProvider().state().value(QueryTag::proxies));
    QStringList names;
    std::optional<QString> testUrl;
    for (const Group &group : groups)
        if (current && group.name == *current) {
            for (const Proxy &proxy : group.all)
                names << proxy.name;
            testUrl = group.testUrl;
            break;
        }
    co_await controller->testProxyDelays(std::move(names), std::move(testUrl));
}

void ProxiesPageState::setDelayTesting(bool on) {
    if (delayTesting_ == on)
        return;
    delayTesting_ = on;
    emit delayTestingChanged();
}

// A running test is checked before the animation, so a press during a test returns 0 even while
// the button moves.
int ProxiesPageState::pressDelayTest(bool animating) {
    if (delayTesting_) {
        proxiesLog(QStringLiteral("[DELAY_TEST] 正在测试中，忽略点击"));
        return 0;
    }
    if (animating) {
        proxiesLog(QStringLiteral("[DELAY_TEST] 动画正在进行，先停止"));
        return 1;
    }
    // Set before the coroutine starts, because it runs at once up to its first wait and may even
    // finish within this call.
    setDelayTesting(true);
    buttonGone_ = false;
    proxiesLog(QStringLiteral("[DELAY_TEST] 开始测试延迟"));
    // The page and token are parameters, not captures: parameters are kept in the coroutine frame,
    // while the lambda object dies at the end of this statement.
    [](ProxiesPageState *self, AliveToken alive) -> QCoro::Task<> {
        // A copy, so replacing the test through setDelayTest cannot destroy the one that is
        // running.
        std::function<QCoro::Task<>()> test = self->delayTest_;
        try {
            if (test)
                co_await test();
            else
                co_await self->testCurrentGroup();
        } catch (const std::exception &e) {
            // Logged only; a failed test then ends the same way as a successful one, so the button
            // still recovers.
            proxiesLog(QStringLiteral("[DELAY_TEST] 测试延迟失败: ") + QString::fromUtf8(e.what()));
        }
        if (!stillAlive(alive))
            co_return;
        if (self->buttonGone_) {
            // The button went away meanwhile: nothing of it is left to restore.
            self->setDelayTesting(false);
            co_return;
        }
        // The testing flag stays on here, so presses are ignored until the button reports back
        // through delayTestRecovered.
        emit self->delayTestFinished();
    }(this, aliveToken());
    return 2;
}

void ProxiesPageState::delayTestRecovered() {
    if (!delayTesting_)
        return;
    setDelayTesting(false);
    proxiesLog(QStringLiteral("[DELAY_TEST] 测试完成，动画已恢复"));
}

// Leaves the testing flag alone; a test still running sees the mark at its end and clears the flag
// itself.
void ProxiesPageState::delayTestRemoved(bool animating) {
    buttonGone_ = true;
    if (animating)
        proxiesLog(QStringLiteral("[DELAY_TEST] 组件销毁时停止动画"));
}

} // namespace kerravo
