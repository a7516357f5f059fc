/*
 * Holds two ready-made speed texts for QML, refilled from the newest sample. The texts are set at
 * construction, while updates flow only between set-up and disposal.
 */
#pragma once

// The traffic display of the home page's shared slot: the current speeds,
// following the providers.

#include "ui/pages/dashboard/module_rules.h"
#include "ui/widgets/page_state.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kerravo {

class ProviderContainer;

class TrafficDisplayState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY uploadTextChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY downloadTextChanged)

public:
    explicit TrafficDisplayState(QObject *parent = nullptr);
    explicit TrafficDisplayState(ProviderContainer *providers, QObject *parent = nullptr);
    ~TrafficDisplayState() override;

    QString uploadText() const { return upload_; }
    QString downloadText() const { return download_; }

signals:
    void uploadTextChanged();
    void downloadTextChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void read();

    // Not owned and may be null: the texts then show zero speeds and nothing is subscribed.
    ProviderContainer *providers_;
    QString upload_;
    QString download_;
    // A shared pointer to void remembers how to delete the real object, so this header needs no
    // subscription type.
    std::shared_ptr<void> subscription_;
};

} // namespace kerravo
