/*
 * Drives the tabs of the proxies page from five providers. A change in one of them recomputes the
 * whole tab state, and refresh compares it with the last one to signal only what moved. The
 * selected index is worked out anew only when the list of group names changes; otherwise it moves
 * through selectIndex or chooseGroup. In the other direction, a tab choice is stored as the
 * profile's current group, through the controller when there is one and straight into the profiles
 * provider when not.
 */
#include "proxies_tab_model.h"

#include "core/completion.h"
#include "l10n/app_messages.h"
#include "state/app_controller.h"
#include "state/providers/provider_container.h"
#include "ui/pages/proxies/proxies_actions.h"
#include "ui/pages/proxies/proxies_list_model.h"
#include "ui/pages/proxies/proxies_rules.h"

#include <QColor>
#include <QTimer>

namespace kerravo {

namespace {

void storeCurrentGroupName(const QString &name) {
    if (AppController *controller = proxiesController()) {
        controller->updateCurrentGroupName(name);
        return;
    }
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    const auto &id = p->currentProfileIdProvider().state();
    if (!id)
        return;
    // Works on a copy of the list, since the provider takes a new value as a whole; an unchanged
    // name returns before anything is written.
    QList<Profile> profiles = p->profilesProvider().state();
    for (Profile &profile : profiles)
        if (profile.id == *id) {
            if (profile.currentGroupName == name)
                return;
            profile.currentGroupName = name;
            profile.isUpdating = false;
            p->profilesProvider().setValue(std::move(profiles));
            // Must leave at once: the loop runs over the list that was just moved away.
            return;
        }
}

QStringList namesOf(const QList<Group> &groups) {
    QStringList names;
    for (const Group &group : groups)
        names << group.name;
    return names;
}

} // namespace

ProxiesTabState computeProxiesTabState(ProviderContainer &p) {
    ProxiesTabState state;
    const ProxiesStyle style = p.proxiesStyleSettingProvider().state();
    state.groups = filterGroups(p.currentGroupsStateProvider().state().value,
                                p.queryMapProvider().state().value(QueryTag::proxies));
    // Without a current profile the group name stays unset, and tabIndexOf then picks the first
    // tab if there are names.
    if (const auto &profile = p.currentProfileProvider().state())
        state.currentGroupName = profile->currentGroupName;
    state.proxyCardType = style.cardType;
    state.columns = proxiesColumns(p.contentWidthProvider().state(), style.layout);
    return state;
}

ProxiesTabModel::ProxiesTabModel(QObject *parent) : PageState(parent) {}

ProxiesTabModel::~ProxiesTabModel() {
    dispose();
    subscriptions_.clear();
}

QString ProxiesTabModel::cardType() const {
    return QString::fromLatin1(EnumNames<ProxyCardType>::names[std::size_t(state_.proxyCardType)]);
}

void ProxiesTabModel::onSetUp() {
    ProviderContainer *p = proxiesProviders();
    if (!p)
        return;
    // One callback serves all five providers, because refresh compares the complete state and
    // ignores a change that makes no difference to the tabs.
    auto again = [this](const auto &, const auto &) { refresh(); };
    subscriptions_.push_back(p->currentGroupsStateProvider().listen(again));
    subscriptions_.push_back(p->queryMapProvider().listen(again));
    subscriptions_.push_back(p->currentProfileProvider().listen(again));
    subscriptions_.push_back(p->proxiesStyleSettingProvider().listen(again));
    subscriptions_.push_back(p->contentWidthProvider().listen(again));
    refresh();
}

void ProxiesTabModel::onDispose() {
    subscriptions_.clear();
}

void ProxiesTabModel::setTextHeights(double titleMedium, double bodyMedium, double bodySmall,
                                     double labelSmall) {
    const ListTextHeights next{titleMedium, bodyMedium, bodySmall, labelSmall};
    if (next == heights_)
        return;
    heights_ = next;
    emit layoutChanged();
}

void ProxiesTabModel::refresh() {
    ProviderContainer *p = proxiesProviders();
    if (!p || closed())
        return;
    ProxiesTabState next = computeProxiesTabState(*p);
    if (next == state_)
        return;
    // Both comparisons need the old state, so they come before the move below. The signals come
    // after it, since their handlers read the new values through the getters.
    const bool layoutMoved = next.columns != state_.columns || next.proxyCardType != state_.proxyCardType;
    const bool currentMoved = next.currentGroupName != state_.currentGroupName;
    const QStringList nextNames = namesOf(next.groups);
    state_ = std::move(next);
    if (layoutMoved)
        emit layoutChanged();
    if (currentMoved)
        emit currentGroupNameChanged();
    // The controller follows the list of names only: a new current group
    // alone (say, chosen on the dashboard) does not move the tabs.
    if (nextNames == names_)
        return;
    names_ = nextNames;
    // With the names A, B, C and the current group C the index is 2. If the query then leaves only
    // A and B, C is absent and the index falls back to 0; with no names left it is -1 and
    // handleIndex is not called.
    currentIndex_ = tabIndexOf(names_, state_.currentGroupName);
    // The names are announced before the index, so a view already has the new tabs when it is told
    // which one to show.
    emit groupsChanged();
    emit currentIndexChanged();
    if (currentIndex_ >= 0)
        handleIndex(currentIndex_);
}

void ProxiesTabModel::handleIndex(int index) {
    ProviderContainer *p = proxiesProviders();
    if (!p || index < 0)
        return;
    const QList<Group> &groups = p->currentGroupsStateProvider().state().value;
    if (index >= groups.size())
        return;
    // Copied by value, because the provider's list may be replaced before the timer fires. The
    // timer is bound to this and dies with the model, while closed() covers a page that was closed
    // but not yet destroyed.
    const QString name = groups[index].name;
    // After the frame that showed the tab.
    QTimer::singleShot(0, this, [this, name] {
        if (!closed())
            storeCurrentGroupName(name);
    });
}

void ProxiesTabModel::selectIndex(int index) {
    // An index equal to the current one ends here, so a view that reports back the index it was
    // just given causes no second store.
    if (index < 0 || index >= names_.size() || index == currentIndex_)
        return;
    currentIndex_ = index;
    emit currentIndexChanged();
    handleIndex(index);
}

void ProxiesTabModel::chooseGroup(const QString &name) {
    const int at = int(names_.indexOf(name));
    if (at < 0)
        return;
    if (at != currentIndex_) {
        currentIndex_ = at;
        emit currentIndexChanged();
    }
    // Stored even when the tab does not move, since the profile's current group can differ from
    // the tab shown: refresh leaves the index alone when only the group changed.
    storeCurrentGroupName(name);
}

QString ProxiesTabModel::storageKey(const QString &groupName) const {
    ProviderContainer *p = proxiesProviders();
    return gridStorageKey(p ? p->currentProfileIdProvider().state() : std::nullopt, groupName);
}

} // namespace kerravo
