#pragma once

// The pages the home frame switches between, in their order and under their
// conditions, and how the window width picks the view mode and the item set.
//
// A page family plugs in here: its catalogue entry names the QML document the
// home frame loads for it (`builder`, a path inside the Kerravo.Ui module);
// until that document is part of the build the frame shows a placeholder.

#include "models/view_states.h"
#include "state/providers/provider.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ProviderContainer;

struct AppNavigation {
    static QList<NavigationItem> getItems(bool showProxies, bool openLogs);
};

// Desktop above 1200 wide (or for a width that is not a number), laptop
// otherwise; the desktop never selects mobile.
ViewMode viewModeForWidth(double width);
// Desktop item set above 600 wide (or not a number), mobile otherwise.
NavigationItemMode navigationItemModeForWidth(double width);
// The items offered in `mode`, in catalogue order, without profiles or config.
QList<NavigationItem> currentNavigationItems(const QList<NavigationItem> &items, NavigationItemMode mode);
// The last index whose item carries `label`; 0 when none does.
qint64 navigationIndexOf(const QList<NavigationItem> &items, PageLabel label);
QString pageLabelTitle(PageLabel label);
// showProxies: after initialisation whether there are groups, before it
// whether there is at least one profile.
bool showProxiesItem(bool initialised, bool hasGroups, bool hasProfiles);

// With a provider container (the one passed, else the current one) the model
// follows currentPageLabelProvider, viewWidthProvider, the openLogs setting and
// the proxies condition, selects through currentPageLabelProvider, and
// publishes navigationItemsStateProvider and viewModeProvider; its setters
// then do nothing. Without one (a window started without the state layer) the
// setters are its inputs.
class NavigationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY inputsChanged)
    Q_PROPERTY(bool showProxies READ showProxies WRITE setShowProxies NOTIFY inputsChanged)
    Q_PROPERTY(bool openLogs READ openLogs WRITE setOpenLogs NOTIFY inputsChanged)
    Q_PROPERTY(QString pageLabel READ pageLabel WRITE setPageLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString viewMode READ viewMode NOTIFY stateChanged)
    Q_PROPERTY(bool isMobileView READ isMobileView NOTIFY stateChanged)
    Q_PROPERTY(bool desktopItems READ desktopItems NOTIFY stateChanged)
    // Only a change of the items themselves: the frame rebuilds its pages on it.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY stateChanged)
    // The pages the frame keeps, one per item that may be offered in the
    // current item mode: the proxies or logs entry coming or going changes
    // `items` only, so no page (nor the sub-pages open on it) is built anew.
    Q_PROPERTY(QVariantList pageItems READ pageItems NOTIFY pageItemsChanged)
    // The current page's place in `pageItems` (-1: none).
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY stateChanged)

public:
    explicit NavigationModel(QObject *parent = nullptr, ProviderContainer *providers = nullptr);

    double viewWidth() const { return viewWidth_; }
    void setViewWidth(double width);
    bool showProxies() const { return showProxies_; }
    void setShowProxies(bool show);
    bool openLogs() const { return openLogs_; }
    void setOpenLogs(bool open);
    QString pageLabel() const;
    void setPageLabel(const QString &label);

    QString viewMode() const;
    bool isMobileView() const { return state_.viewMode == ViewMode::mobile; }
    bool desktopItems() const { return itemMode_ == NavigationItemMode::desktop; }
    QVariantList items() const;
    QVariantList pageItems() const;
    int pageIndex() const;
    int currentIndex() const { return static_cast<int>(state_.currentIndex); }
    const NavigationState &state() const { return state_; }

    // What a tap on an item does: that item's page becomes the current one.
    Q_INVOKABLE void select(int index);

signals:
    void inputsChanged();
    void stateChanged();
    void itemsChanged();
    void pageItemsChanged();

private:
    void recompute();
    void follow(ProviderContainer &p);
    void take(double width, bool showProxies, bool openLogs, PageLabel label);

    ProviderContainer *providers_ = nullptr;
    std::vector<Subscription> subscriptions_;
    double viewWidth_ = 0;
    bool showProxies_ = true;
    bool openLogs_ = true;
    PageLabel pageLabel_ = PageLabel::dashboard;
    NavigationItemMode itemMode_ = NavigationItemMode::mobile;
    NavigationState state_;
    QList<NavigationItem> pageItems_;
};

} // namespace kerravo
