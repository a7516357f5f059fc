#pragma once

// The arithmetic of the proxies list: every item's extent is known from the
// text heights and the card type, so header positions are running sums and
// the pinned header is found by binary search, never by laying items out.

#include "models/group.h"
#include "models/settings_enums.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace kerravo {

// The cached one-line heights of the text styles the list items use.
struct ListTextHeights {
    double titleMedium = 0;
    double bodyMedium = 0;
    double bodySmall = 0;
    double labelSmall = 0;

    bool operator==(const ListTextHeights &) const = default;
};

// The heights of the theme's text styles at the default text scale.
ListTextHeights defaultListTextHeights();

double proxyCardHeight(ProxyCardType type, const ListTextHeights &heights);
double groupHeaderHeight(const ListTextHeights &heights);

// Cards per row for a content width and the display layout.
int proxiesColumns(double contentWidth, ProxiesLayout layout);

// Groups whose node names contain the query (case-insensitive), each keeping
// only its matching nodes; an empty query keeps everything as it is.
QList<Group> filterGroups(const QList<Group> &groups, const QString &query);

inline constexpr double proxiesListGap = 8;

enum class ProxiesListItemKind { header, gap, row };

struct ProxiesListItem {
    ProxiesListItemKind kind = ProxiesListItemKind::gap;
    int group = -1;    // index into the groups
    int firstNode = 0; // rows: the first node of the row in the group's list
    int nodeCount = 0; // rows: the nodes in the row (the rest of the cells are empty)
    double extent = 0;

    bool operator==(const ProxiesListItem &) const = default;
};

struct ProxiesListLayout {
    QList<ProxiesListItem> items;
    // The scroll offset where each group's header begins, in group order.
    QList<double> headerOffsets;
    // The item index of each group's header.
    QList<int> headerItems;
    double headerHeight = 0;
    double cardHeight = 0;
    int columns = 1;
    double totalExtent = 0;

    static ProxiesListLayout build(const QList<Group> &groups, const QSet<QString> &unfoldSet, int columns,
                                   double headerHeight, double cardHeight);

    // The item index of the row that holds node `node` of group `group`, or
    // -1 when that group is folded or has no such node.
    int rowItemOf(int group, int node, const QList<Group> &groups, const QSet<QString> &unfoldSet) const;
};

struct StickyHeaderState {
    double offset = 0; // how far the pinned header is pushed up, at least 0
    int index = -1;    // the group pinned; -1 above the first header

    bool operator==(const StickyHeaderState &) const = default;
};

// -1 for no offsets or x above the first; the last index at or beyond the
// last; else i with offsets[i] <= x < offsets[i + 1].
int findStickyHeaderIndex(const QList<double> &offsets, double x);

StickyHeaderState computeStickyHeader(const QList<double> &offsets, double x, double headerHeight);

// The scroll offset that keeps a header (top h) in view before its group
// folds or unfolds; p is the current offset, v the view height, the result is
// limited to [0, maxOffset].
double keepHeaderInView(double h, double headerHeight, double p, double v, double maxOffset);

// The offset that puts the row of node `selectedIndex` right under the
// pinned header.
double locateSelectedOffset(double headerOffset, int selectedIndex, int columns, double cardHeight);

} // namespace kerravo
