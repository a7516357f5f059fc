#pragma once

// The plan store style chooser: the stored style, read once, and a tap that
// stores a style and says so.

#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"

namespace kerravo {

class PlanStyleSettingsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString style READ style NOTIFY styleChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    explicit PlanStyleSettingsPageState(QObject *parent = nullptr);

    QString style() const { return style_; }
    bool isLoading() const { return isLoading_; }

    // "classic" or "modern".
    Q_INVOKABLE void applyStyle(const QString &key);

signals:
    void styleChanged();
    void isLoadingChanged();

protected:
    void onSetUp() override;

private:
    SettingsServices services_;
    QString style_ = QStringLiteral("classic");
    bool isLoading_ = true;
};

} // namespace kerravo
