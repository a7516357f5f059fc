#pragma once

// The sub-page of one list or map setting (hosts, the DNS lists and policy,
// the bypass list): the field's current value, followed while shown, and
// every edit of the editor written at once.

#include "runtime/subscription.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"

#include <vector>

namespace kerravo {

class SettingsEditorPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QString title READ title NOTIFY fieldChanged)
    Q_PROPERTY(bool isMap READ isMap NOTIFY fieldChanged)
    Q_PROPERTY(QStringList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)

public:
    explicit SettingsEditorPageState(QObject *parent = nullptr);
    ~SettingsEditorPageState() override { dispose(); }

    QString field() const { return field_; }
    void setField(const QString &field);
    QString title() const;
    bool isMap() const;
    QStringList items() const { return items_; }
    QVariantList entries() const { return entries_; }

    // The editor's new list, or its new entries ({key, value} in order).
    Q_INVOKABLE void changeItems(const QStringList &items);
    Q_INVOKABLE void changeEntries(const QVariantList &entries);

signals:
    void fieldChanged();
    void itemsChanged();
    void entriesChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void refresh();
    SettingsServices services_;
    QString field_;
    QStringList items_;
    QVariantList entries_;
    std::vector<Subscription> subs_;
};

} // namespace kerravo
