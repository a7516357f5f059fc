#pragma once

// The rows of the proxies list: a header, gaps and rows of node cards per
// group, each with its exact extent, fed by the groups, the fold set of the
// current profile, the display style and the delays of the providers.

#include "models/app_state.h"
#include "models/view_states.h"
#include "runtime/lifetime.h"
#include "state/providers/provider.h"
#include "ui/pages/proxies/proxies_list_layout.h"
#include "ui/pages/proxies/proxies_style_model.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace kerravo {

class AppController;
class ProviderContainer;

// The names whose delay differs between two tables, for any test URL.
QSet<QString> changedDelayNames(const DelayMap &before, const DelayMap &after);

class ProxiesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int groupCount READ groupCount NOTIFY listChanged)
    Q_PROPERTY(int columns READ columns NOTIFY listChanged)
    Q_PROPERTY(double headerHeight READ headerHeight NOTIFY listChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY listChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY listChanged)
    // How the headers show the group icon: "standard", "none" or "icon".
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY iconStyleChanged)
    Q_PROPERTY(double totalExtent READ totalExtent NOTIFY listChanged)
    Q_PROPERTY(bool stickyShown READ stickyShown NOTIFY stickyChanged)
    Q_PROPERTY(double stickyOffset READ stickyOffset NOTIFY stickyChanged)
    Q_PROPERTY(int stickyIndex READ stickyIndex NOTIFY stickyChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        ExtentRole,
        GroupIndexRole,
        GroupNameRole,
        GroupTypeRole,
        GroupIconRole,
        TestUrlRole,
        UnfoldedRole,
        SelectedNameRole,
        NodesRole,
        EmptyCellsRole,
    };

    // providers: nullptr reads the page services' providers at attach().
    explicit ProxiesListModel(QObject *parent = nullptr, ProviderContainer *providers = nullptr,
                              AppController *controller = nullptr);
    ~ProxiesListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int groupCount() const { return int(state_.groups.size()); }
    int columns() const { return layout_.columns; }
    double headerHeight() const { return layout_.headerHeight; }
    double cardHeight() const { return layout_.cardHeight; }
    QString iconStyle() const { return iconStyle_; }
    QString cardType() const {
        return QString::fromLatin1(EnumNames<ProxyCardType>::names[std::size_t(state_.proxyCardType)]);
    }
    double totalExtent() const { return layout_.totalExtent; }
    bool stickyShown() const { return sticky_.has_value(); }
    double stickyOffset() const { return sticky_ ? sticky_->offset : 0; }
    int stickyIndex() const { return sticky_ ? sticky_->index : -1; }
    const std::optional<StickyHeaderState> &sticky() const { return sticky_; }
    const ProxiesListState &listState() const { return state_; }
    const ProxiesListLayout &layout() const { return layout_; }

    void setAppController(AppController *controller) { controller_ = controller; }

    // The text heights the extents come from (the view passes its text
    // measurer's); the list is rebuilt when they change.
    Q_INVOKABLE void setTextHeights(double titleMedium, double bodyMedium, double bodySmall,
                                    double labelSmall);
    void setTextHeights(const ListTextHeights &heights);
    // The heights of the theme's text styles (what the view uses).
    Q_INVOKABLE void useThemeTextHeights() { setTextHeights(defaultListTextHeights()); }
    // Starts following the providers.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();

    // The sticky value for a scroll offset.
    Q_INVOKABLE void updateStickyHeader(double scrollOffset);
    // The data of group `index` for the pinned copy of its header; an index
    // beyond the last group is taken as the first; an empty map below 0.
    Q_INVOKABLE QVariantMap pinnedGroup(int index) const;
    // The header offset of a group for the fold and locate actions: 0 when
    // the list cannot scroll.
    Q_INVOKABLE double headerOffsetOf(const QString &groupName, double maxOffset) const;
    // Keeps the group's header in view, then folds or unfolds it; returns the
    // scroll offset the list jumps to.
    Q_INVOKABLE double toggleGroup(const QString &groupName, double scrollOffset, double viewHeight,
                                   double maxOffset);
    // The offset that puts the group's selected node right under the pinned header.
    Q_INVOKABLE double locateOffset(const QString &groupName, double maxOffset) const;
    // Tests the delays of the group's nodes; presses while one runs do nothing.
    Q_INVOKABLE void testGroupDelays(const QString &groupName);
    Q_INVOKABLE bool isTestingGroup(const QString &groupName) const { return testing_.contains(groupName); }
    // A tap on a node's card: the switch with its stored choice.
    Q_INVOKABLE void selectNode(const QString &groupName, const QString &nodeName);
    // A tap on a card's delay.
    Q_INVOKABLE void testNode(const QString &nodeName, const QString &testUrl);

    // Stores the fold set in the current profile; without one nothing is stored.
    void updateCurrentUnfoldSet(const QSet<QString> &unfoldSet);

signals:
    void listChanged();
    void stickyChanged();
    void iconStyleChanged();

private:
    QString iconStyle_ = QStringLiteral("standard");
    ProviderContainer *providers() const;
    void rebuild();
    void setListState(ProxiesListState next);
    void indexNodes();
    void onDelays(const DelayMap &before, const DelayMap &after);
    void onSelection();
    std::optional<QString> selectedNameOf(const QString &groupName) const;
    QVariantList nodesOf(const ProxiesListItem &item) const;

    ProviderContainer *providers_;
    AppController *controller_;
    ListTextHeights heights_;
    ProxiesListState state_;
    ProxiesListLayout layout_;
    std::optional<StickyHeaderState> sticky_;
    // Node name -> the row items that show it; rows of folded groups are absent.
    QHash<QString, QList<int>> nodeRows_;
    QList<std::optional<QString>> selectedNames_;
    // The node stored for each group (the pinned node of an automatic group).
    QList<std::optional<QString>> pinnedNames_;
    std::optional<QString> pinnedNameOf(const QString &groupName) const;
    // A node's description: a group member that is itself a group shows its
    // type and the node it finally uses, "Selector(HK-01)", or "(*)" when
    // none; any other node its type.
    QString descriptionOf(const Proxy &proxy) const;
    QSet<QString> testing_;
    // The icon map's patterns, compiled when the map changes.
    mutable GroupIconMatcher iconMatcher_;
    std::vector<Subscription> subscriptions_;
    Lifetime lifetime_;
};

} // namespace kerravo
