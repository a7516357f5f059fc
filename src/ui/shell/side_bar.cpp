/*
 * Gives the side bar its look for each page and reports how much of the window it takes.
 * destination turns a page label from QML into a map of values: navigationPageStyle supplies the
 * page's icons and colour, and the two rail colour functions then settle the selected and dark
 * cases. reportSideWidth is a separate path that writes one number to the providers or, when there
 * are none, to the global state.
 */
#include "ui/shell/side_bar.h"

#include "state/global_state.h"
#include "state/providers/provider_container.h"

namespace kerravo {

// The dashboard is the one page without a colour of its own. Labels not listed here, profiles
// among them, share the grey help style.
NavigationPageStyle navigationPageStyle(PageLabel label) {
    switch (label) {
    case PageLabel::dashboard:
        return {QStringLiteral("grid_view"), QStringLiteral("dashboard"), std::nullopt};
    case PageLabel::proxies:
        return {QStringLiteral("lan"), QStringLiteral("hub"), QColor(0xFF007AFFu)};
    case PageLabel::website:
        return {QStringLiteral("storefront"), QStringLiteral("store"), QColor(0xFFAF52DEu)};
    case PageLabel::mine:
        return {QStringLiteral("person_outline"), QStringLiteral("person"), QColor(0xFF5856D6u)};
    case PageLabel::requests:
        return {QStringLiteral("receipt_long"), QStringLiteral("receipt"), QColor(0xFFFF2D55u)};
    case PageLabel::connections:
        return {QStringLiteral("sync_alt"), QStringLiteral("swap_horizontal_circle"), QColor(0xFF00C7BEu)};
    case PageLabel::logs:
        return {QStringLiteral("article"), QStringLiteral("description"), QColor(0xFFFF9500u)};
    default:
        return {QStringLiteral("help_outline"), QStringLiteral("help"), QColor(0xFF9E9E9Eu)};
    }
}

QColor railIconColor(const NavigationPageStyle &style, bool selected, bool dark, const QColor &primary) {
    if (dark && !selected)
        return QColor(0xFFBDBDBDu);
    return style.color.value_or(primary);
}

QColor railLabelColor(const NavigationPageStyle &style, bool selected, bool dark, const QColor &primary) {
    if (selected)
        return style.color.value_or(primary);
    return dark ? QColor(0xFFBDBDBDu) : QColor(0xFF757575u);
}

SideBarModel::SideBarModel(QObject *parent, ProviderContainer *providers, GlobalState *globalState)
    : QObject(parent), providers_(providers), globalState_(globalState) {}

QVariantMap SideBarModel::destination(const QString &label, bool selected, bool dark,
                                      const QColor &primary) const {
    // A label that does not parse falls back to profiles, which has no case above and so gets the
    // help icons in grey.
    const auto parsed = enumFromJsonText<PageLabel>(label.toStdString());
    const NavigationPageStyle style = navigationPageStyle(parsed.value_or(PageLabel::profiles));
    QColor background = style.color.value_or(primary);
    background.setAlphaF(0.1f);
    return {{QStringLiteral("icon"), selected ? style.selectedIcon : style.icon},
            {QStringLiteral("iconColor"), railIconColor(style, selected, dark, primary)},
            {QStringLiteral("labelColor"), railLabelColor(style, selected, dark, primary)},
            {QStringLiteral("background"), selected ? background : QColor(Qt::transparent)}};
}

void SideBarModel::reportSideWidth(double viewWidth, double contentMaxWidth) {
    const double width = viewWidth - contentMaxWidth;
    // The container given at construction wins over the current one. With neither a container nor
    // a global state the width is dropped.
    if (ProviderContainer *p = providers_ ? providers_ : ProviderContainer::current()) {
        p->sideWidthProvider().setValue(width);
        return;
    }
    if (globalState_)
        globalState_->writeSideWidth(width);
}

} // namespace kerravo
