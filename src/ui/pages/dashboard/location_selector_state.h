#pragma once

// The location selector of the home page's shared slot: the group and node that carry the
// traffic, with the node's delay. It follows the providers.

#include "ui/pages/dashboard/module_rules.h"
#include "ui/widgets/page_state.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

class ProviderContainer;

class LocationSelectorState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString nodeLine READ nodeLine NOTIFY nodeLineChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY badgeChanged)
    // -1: no figure shown.
    Q_PROPERTY(int delay READ delay NOTIFY delayChanged)
    Q_PROPERTY(QColor delayColor READ delayColor NOTIFY delayColorChanged)
    Q_PROPERTY(QString delayText READ delayText NOTIFY delayTextChanged)
    // The group the node picker opens on; empty: the card opens nothing.
    Q_PROPERTY(QString openGroupName READ openGroupName NOTIFY openGroupNameChanged)

public:
    explicit LocationSelectorState(QObject *parent = nullptr);
    explicit LocationSelectorState(ProviderContainer *providers, QObject *parent = nullptr);
    ~LocationSelectorState() override;

    QString title() const { return view_.title; }
    QString nodeLine() const { return view_.nodeLine; }
    QString badge() const { return view_.badge; }
    int delay() const { return delay_; }
    QColor delayColor() const;
    QString delayText() const;
    QString openGroupName() const { return view_.openGroupName; }
    const dashboard::LocationView &view() const { return view_; }

signals:
    void titleChanged();
    void nodeLineChanged();
    void badgeChanged();
    void delayChanged();
    void delayColorChanged();
    void delayTextChanged();
    void openGroupNameChanged();

protected:
    void onSetUp() override;
    void onDispose() override;
    void onLanguageChanged() override { read(); }

private:
    void read();

    ProviderContainer *providers_;
    dashboard::LocationView view_;
    int delay_ = -1;
    std::shared_ptr<void> subscriptions_;
};

} // namespace kerravo
