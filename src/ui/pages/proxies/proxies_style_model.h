#pragma once

// The proxies settings and icon configuration sheets: every choice stores a
// copy of the display style with only its field changed, at once.

#include "models/proxies_style.h"
#include "state/providers/provider.h"
#include "ui/widgets/page_state.h"

#include <QRegularExpression>
#include <QVariantList>

#include <vector>

namespace kerravo {

// The icon map's patterns, each compiled once. A pattern longer than
// `maxPatternLength` or not a valid expression matches nothing (user input
// must not make every header's redraw compile or run a huge expression).
class GroupIconMatcher {
public:
    static constexpr qsizetype maxPatternLength = 256;
    void setMap(const OrderedMap<QString> &iconMap);
    // The icon of the first entry whose pattern matches anywhere in the name.
    std::optional<QString> iconFor(const QString &groupName) const;

private:
    OrderedMap<QString> map_;
    QList<std::pair<std::optional<QRegularExpression>, QString>> compiled_;
};

// Stores a style through the providers, or straight into the configuration
// when the provider cannot take it.
void storeProxiesStyle(const ProxiesStyle &style);

class ProxiesStyleModel : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString type READ type NOTIFY styleChanged)
    Q_PROPERTY(QString sortType READ sortType NOTIFY styleChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY styleChanged)
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY styleChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY styleChanged)
    Q_PROPERTY(QVariantList iconEntries READ iconEntries NOTIFY styleChanged)

public:
    explicit ProxiesStyleModel(QObject *parent = nullptr);
    ~ProxiesStyleModel() override;

    QString type() const;
    QString sortType() const;
    QString layout() const;
    QString iconStyle() const;
    QString cardType() const;
    QVariantList iconEntries() const;
    const ProxiesStyle &style() const { return style_; }

    // field: "type", "sortType", "layout", "iconStyle" or "cardType"; value:
    // the enum value's name. Unknown names change nothing.
    Q_INVOKABLE void setField(const QString &field, const QString &value);
    // The icon map in its new order ({key, value} entries), stored as typed.
    Q_INVOKABLE void setIconEntries(const QVariantList &entries);

signals:
    void styleChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    ProxiesStyle style_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kerravo
