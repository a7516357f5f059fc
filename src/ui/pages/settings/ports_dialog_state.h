#pragma once

// The ports dialog: the five ports of the core as texts, filled once when
// the dialog opens; Submit checks all five, the hidden ones too, and shows
// the fields when a hidden one fails; Reset writes the defaults after a
// confirmation and closes the dialog.

#include "ui/pages/settings/settings_rules.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"

namespace kerravo {

class PortsDialogState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList texts READ texts NOTIFY textsChanged)
    Q_PROPERTY(QStringList labels READ labels CONSTANT)
    Q_PROPERTY(QStringList errors READ errors NOTIFY textsChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    // Submit was tried: every failing field shows its message.
    Q_PROPERTY(bool tried READ tried NOTIFY expandedChanged)

public:
    explicit PortsDialogState(QObject *parent = nullptr);

    QStringList texts() const;
    QStringList labels() const;
    QStringList errors() const;
    bool expanded() const { return expanded_; }
    bool tried() const { return tried_; }

    Q_INVOKABLE void setText(int index, const QString &text);
    Q_INVOKABLE void toggleExpanded();
    // True when the ports were written (the dialog then closes).
    Q_INVOKABLE bool submit();
    Q_INVOKABLE void reset() { resetTask(); }
    QCoro::Task<> resetTask();

signals:
    void textsChanged();
    void expandedChanged();
    void closeRequested();

protected:
    void onSetUp() override;

private:
    SettingsServices services_;
    settings::PortTexts texts_;
    bool expanded_ = false;
    bool tried_ = false;
};

} // namespace kerravo
