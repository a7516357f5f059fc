#pragma once

// The outbound-mode selector and the TUN switch of the home page: both show
// the requested core configuration and change it only through the
// controller.

#include "ui/widgets/page_state.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

class AppController;
class ProviderContainer;

class ModeSelectorState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // "rule", "global" or "direct".
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)

public:
    explicit ModeSelectorState(QObject *parent = nullptr);
    ModeSelectorState(ProviderContainer *providers, AppController *controller, QObject *parent = nullptr);
    ~ModeSelectorState() override;

    QString mode() const { return mode_; }
    // A tap on a segment; the selected one sends nothing.
    Q_INVOKABLE void select(const QString &mode);

signals:
    void modeChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    ProviderContainer *providers_;
    AppController *controller_;
    QString mode_ = QStringLiteral("rule");
    std::shared_ptr<void> subscription_;
};

class TunSwitchState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enable READ enable NOTIFY enableChanged)
    // "gvisor", "system" or "mixed".
    Q_PROPERTY(QString stack READ stack NOTIFY stackChanged)
    Q_PROPERTY(QStringList stacks READ stacks CONSTANT)

public:
    explicit TunSwitchState(QObject *parent = nullptr);
    TunSwitchState(ProviderContainer *providers, AppController *controller, QObject *parent = nullptr);
    ~TunSwitchState() override;

    bool enable() const { return enable_; }
    QString stack() const { return stack_; }
    QStringList stacks() const;

    // The switch: flips the requested value, whatever the switch shows.
    Q_INVOKABLE void toggle();
    // The stack chosen in the stack sheet.
    Q_INVOKABLE void setStack(const QString &stack);

signals:
    void enableChanged();
    void stackChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    ProviderContainer *providers_;
    AppController *controller_;
    bool enable_ = false;
    QString stack_;
    std::shared_ptr<void> subscriptions_;
};

} // namespace kerravo
