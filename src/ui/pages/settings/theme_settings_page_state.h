#pragma once

// The theme settings: mode, colour swatches and the custom colour, pure
// black, the font size and the colour reset, each written to the theme
// record at once; the window follows the record.

#include "models/theme_props.h"
#include "runtime/subscription.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <QColor>

namespace kerravo {

class ThemeSettingsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString themeMode READ themeMode NOTIFY themeModeChanged)
    Q_PROPERTY(bool isDefaultColor READ isDefaultColor NOTIFY isDefaultColorChanged)
    Q_PROPERTY(QColor themeColor READ themeColor NOTIFY themeColorChanged)
    // {color, selected} per swatch, in order.
    Q_PROPERTY(RowListModel *swatches READ swatchesModel CONSTANT)
    Q_PROPERTY(bool pureBlack READ pureBlack NOTIFY pureBlackChanged)
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(int percent READ percent NOTIFY percentChanged)

public:
    explicit ThemeSettingsPageState(QObject *parent = nullptr);
    ~ThemeSettingsPageState() override { dispose(); }

    QString themeMode() const;
    bool isDefaultColor() const;
    // The colour the accents take: the chosen one, or the default.
    QColor themeColor() const;
    // The swatch rows, as the list model serves them.
    QVariantList swatches() const;
    RowListModel *swatchesModel() { return &swatchesModel_; }
    bool pureBlack() const;
    double scale() const;
    int percent() const;

    // "system", "light" or "dark".
    Q_INVOKABLE void setThemeMode(const QString &mode);
    Q_INVOKABLE void selectSwatch(int index);
    // The colour picker confirmed a colour.
    Q_INVOKABLE void addCustomColor(const QColor &color);
    Q_INVOKABLE void setPureBlack(bool on);
    Q_INVOKABLE void setScale(double value);
    Q_INVOKABLE void resetColor();

signals:
    void themeModeChanged();
    void isDefaultColorChanged();
    void themeColorChanged();
    void pureBlackChanged();
    void scaleChanged();
    void percentChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    ThemeProps props() const;
    // The swatches' model, then the properties.
    void publish();
    void write(const ThemeProps &next);
    SettingsServices services_;
    std::optional<Subscription> sub_;
    RowListModel swatchesModel_{{"color", "selected"}, {}, [this] { return swatches(); }, this};
};

} // namespace kerravo
