#pragma once

// The state of a settings list page: its rows from the stored records, kept
// up to date while the page is shown, and the change of one row written
// through the providers. A page names its rows by overriding `build`.

#include "l10n/message_lookup.h"
#include "runtime/subscription.h"
#include "ui/pages/settings/setting_row_model.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"

#include <QCoro/QCoroTask>

#include <vector>

namespace kerravo {

class SettingsListState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A settings list is made by its page.")

    Q_PROPERTY(kerravo::SettingRowModel *rows READ rows CONSTANT)

public:
    explicit SettingsListState(QObject *parent = nullptr);
    ~SettingsListState() override { dispose(); }

    SettingRowModel *rows() { return &rows_; }

    // The row's new value: the switch's bool, the chosen option key, the
    // submitted text; undefined (a dismissed dialog) writes nothing.
    Q_INVOKABLE void change(const QString &id, const QVariant &value);
    Q_INVOKABLE QString validate(const QString &id, const QString &text) const;
    // A "copy" row was tapped: its value goes to the clipboard.
    Q_INVOKABLE void copy(const QString &id);

protected:
    virtual QList<settings::SettingRow> build(const settings::SettingsSnapshot &s) const = 0;
    void onSetUp() override;
    void onDispose() override;
    void refresh();
    const SettingsServices &services() const { return services_; }

private:
    SettingsServices services_;
    SettingRowModel rows_;
    std::vector<Subscription> subs_;
    // The rows' texts follow the language.
    MessageLookup language_;
    QString controllerSecret_;
    QCoro::Task<> readControllerSecret();
};

} // namespace kerravo
