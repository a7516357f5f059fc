#pragma once

// The outbound-mode selector of the home page: it shows the requested core
// configuration and changes it only through the controller.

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

} // namespace kerravo
