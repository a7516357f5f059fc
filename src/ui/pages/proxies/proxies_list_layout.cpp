/*
 * Computes the geometry of the proxies list. Text heights give the header and card heights, the
 * content width gives the column count, and build() turns the groups and the unfolded names into
 * one flat run of items whose extents add up to the header offsets. The sticky header, the fold
 * correction and the jump to a node work on such offsets alone, so their input must come from the
 * layout on show.
 */
#include "proxies_list_layout.h"

#include "ui/widgets/text_measurer.h"

#include <algorithm>
#include <cmath>

namespace kerravo {

ListTextHeights defaultListTextHeights() {
    static const ListTextHeights heights = [] {
        TextMeasurer m;
        return ListTextHeights{m.titleMediumHeight(), m.bodyMediumHeight(), m.bodySmallHeight(),
                               m.labelSmallHeight()};
    }();
    return heights;
}

double proxyCardHeight(ProxyCardType type, const ListTextHeights &h) {
    // With bodyMedium 20 and bodySmall 16 the sum is 84, so base is 90. A labelSmall of 16 then
    // makes expand 112, raised to 120; shrink becomes 100, and min is 70, raised to 80.
    const double base = std::max(2 * h.bodyMedium + 16 + h.bodySmall + 8 + 4, 90.0);
    switch (type) {
    case ProxyCardType::expand:
        return std::max(base + h.labelSmall + 6, 120.0);
    case ProxyCardType::shrink:
        return std::max(base, 100.0);
    case ProxyCardType::min:
        return std::max(base - h.bodyMedium, 80.0);
    }
    return base;
}

double groupHeaderHeight(const ListTextHeights &h) {
    return h.titleMedium + 20 + 4 + h.bodyMedium;
}

int proxiesColumns(double contentWidth, ProxiesLayout layout) {
    // A width that is not a number counts as none, so the count stays sane.
    const double w = std::isfinite(contentWidth) ? std::max(contentWidth, 0.0) : 0.0;
    // The cap at 1e6 keeps the conversion to int in range. A width of 1100 gives 5 columns, so
    // loose 4 and tight 6; the floor of 2 leaves loose with at least one.
    const int base = std::max(int(std::ceil(std::min(w, 1e6) / 250)), 2);
    switch (layout) {
    case ProxiesLayout::loose:
        return base - 1;
    case ProxiesLayout::standard:
        return base;
    case ProxiesLayout::tight:
        return base + 1;
    }
    return base;
}

QList<Group> filterGroups(const QList<Group> &groups, const QString &query) {
    if (query.isEmpty())
        return groups;
    const QString needle = query.toLower();
    QList<Group> out;
    for (const Group &group : groups) {
        Group copy = group;
        copy.all.clear();
        for (const Proxy &proxy : group.all)
            if (proxy.name.toLower().contains(needle))
                copy.all.append(proxy);
        if (!copy.all.isEmpty())
            out.append(std::move(copy));
    }
    return out;
}

ProxiesListLayout ProxiesListLayout::build(const QList<Group> &groups, const QSet<QString> &unfoldSet,
                                           int columns, double headerHeight, double cardHeight) {
    ProxiesListLayout layout;
    layout.headerHeight = headerHeight;
    layout.cardHeight = cardHeight;
    layout.columns = std::max(columns, 1);
    layout.headerOffsets.reserve(groups.size());
    layout.headerItems.reserve(groups.size());
    double offset = 0;
    // Every item goes through here, so offset is always the start of the next one. Seven nodes in
    // three columns make header, gap, three rows with gaps between them and a closing gap: 8 items
    // against 2 when folded.
    auto add = [&](ProxiesListItem item) {
        offset += item.extent;
        layout.items.append(item);
    };
    for (int g = 0; g < groups.size(); ++g) {
        layout.headerOffsets.append(offset);
        layout.headerItems.append(int(layout.items.size()));
        add({ProxiesListItemKind::header, g, 0, 0, headerHeight});
        add({ProxiesListItemKind::gap, g, 0, 0, proxiesListGap});
        if (!unfoldSet.contains(groups[g].name))
            continue;
        const int count = int(groups[g].all.size());
        for (int first = 0; first < count; first += layout.columns) {
            if (first > 0)
                add({ProxiesListItemKind::gap, g, 0, 0, proxiesListGap});
            add({ProxiesListItemKind::row, g, first, std::min(layout.columns, count - first), cardHeight});
        }
        add({ProxiesListItemKind::gap, g, 0, 0, proxiesListGap});
    }
    layout.totalExtent = offset;
    return layout;
}

int ProxiesListLayout::rowItemOf(int group, int node, const QList<Group> &groups,
                                 const QSet<QString> &unfoldSet) const {
    if (group < 0 || group >= headerItems.size() || group >= groups.size() || node < 0 ||
        node >= groups[group].all.size() || !unfoldSet.contains(groups[group].name))
        return -1;
    // header, gap, then row, gap, row, ...
    return headerItems[group] + 2 + 2 * (node / columns);
}

int findStickyHeaderIndex(const QList<double> &offsets, double x) {
    if (offsets.isEmpty() || x < offsets.first())
        return -1;
    if (x >= offsets.last())
        return int(offsets.size()) - 1;
    // The first offset above x, less one.
    const auto above = std::upper_bound(offsets.cbegin(), offsets.cend(), x);
    // The offsets must ascend. For 0, 76, 400 and x = 76 the first one above is 400, so the result
    // is 1: a header exactly at the top is already pinned.
    return int(above - offsets.cbegin()) - 1;
}

StickyHeaderState computeStickyHeader(const QList<double> &offsets, double x, double headerHeight) {
    const int a = findStickyHeaderIndex(offsets, x);
    double push = 0;
    if (a + 1 < offsets.size() && a >= -1 && !offsets.isEmpty()) {
        const double e = offsets[a + 1];
        // The push starts one header and one gap before the next header. With e = 400 and a height
        // of 68, d is 324, so x = 350 pushes by 26.
        const double d = e - headerHeight - proxiesListGap;
        if (d < x && x < e)
            push = x - d;
    }
    return {std::max(push, 0.0), a};
}

double keepHeaderInView(double h, double headerHeight, double p, double v, double maxOffset) {
    const double b = h + headerHeight;
    double next = p;
    if (p <= h && b <= p + v)
        return p;
    if (b > p) {
        // Leaves the header 24 above the lower edge: h = 500, height 60 and v = 400 give 560 - 400
        // + 24 = 184. A partly visible header goes to the edge that cuts it.
        const double target = b - v + 24;
        if (h >= p + v)
            next = target;
        else
            next = std::abs(b - p) >= std::abs(p + v - h) ? target : h;
    } else {
        next = h;
    }
    return std::clamp(next, 0.0, std::max(maxOffset, 0.0));
}

double locateSelectedOffset(double headerOffset, int selectedIndex, int columns, double cardHeight) {
    const int c = std::max(columns, 1);
    // Index 7 in 3 columns is row 2, so cards of 100 add 2 * 108 = 216. A negative index counts as
    // the first node.
    const int r = std::max(selectedIndex, 0) / c;
    return headerOffset + r * (cardHeight + proxiesListGap);
}

} // namespace kerravo
