#pragma once

// The home page's TUN switch: it shows the requested core configuration and
// changes it only through the controller.

#include "ui/widgets/page_state.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

class AppController;
class ProviderContainer;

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
