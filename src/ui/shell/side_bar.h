#pragma once

// The side bar of the home frame: each page's icons and colour, the width it
// takes from the content (for contentWidthProvider), and the log-out.

#include "models/enums.h"

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kerravo {

class ProviderContainer;
class GlobalState;

struct NavigationPageStyle {
    QString icon;
    QString selectedIcon;
    // None: the theme's primary colour.
    std::optional<QColor> color;
};

NavigationPageStyle navigationPageStyle(PageLabel label);

// The icon colour of a rail destination: the page's colour, except unselected
// in the dark theme (grey 400).
QColor railIconColor(const NavigationPageStyle &style, bool selected, bool dark, const QColor &primary);
// The label colour: the page's colour when selected, else grey 400 (dark) or
// grey 600 (light).
QColor railLabelColor(const NavigationPageStyle &style, bool selected, bool dark, const QColor &primary);

class SideBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SideBarModel(QObject *parent = nullptr, ProviderContainer *providers = nullptr,
                          GlobalState *globalState = nullptr);

    // {icon, selectedIcon, iconColor, labelColor, background} for a page.
    Q_INVOKABLE QVariantMap destination(const QString &label, bool selected, bool dark,
                                        const QColor &primary) const;
    // After the layout of the content area: the side width is the view width
    // less the content's maximum width; without providers it goes straight
    // into the application state.
    Q_INVOKABLE void reportSideWidth(double viewWidth, double contentMaxWidth);

private:
    ProviderContainer *providers_;
    GlobalState *globalState_;
};

} // namespace kerravo
