#pragma once

// The one snack bar's state: the `Snack` on screen (text, kind, action,
// duration), one at a time (a newer one replaces it), hidden after its
// duration on the runtime clock.

#include "runtime/clock.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

struct Snack {
    QString text;
    // "info" (with a spinner), "success", "warning", "error" (a failure,
    // with its icon), "primary", "brand", or empty: the plain inverse
    // surface.
    QString kind;
    // An action's label and the name handed back when it is pressed; a
    // tappable snack reports a tap on its body instead.
    QString actionLabel;
    QString action;
    bool tappable = false;
    // A fill the page chose itself; invalid: the kind's.
    QColor color;
    int durationMs = 0; // 0 or less: `defaultDurationMs`

    // From QML's object form {text, kind, actionLabel, action, tappable,
    // color, durationMs}; missing fields keep their defaults.
    static Snack fromMap(const QVariantMap &map);
    bool operator==(const Snack &) const = default;
};

class SnackBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(
        int defaultDurationMs READ defaultDurationMs WRITE setDefaultDurationMs NOTIFY defaultDurationChanged)

public:
    explicit SnackBarState(QObject *parent = nullptr);
    // Tests hand in their manual clock.
    explicit SnackBarState(Clock &clock, QObject *parent = nullptr);

    bool showing() const { return showing_; }
    const Snack &snack() const { return snack_; }
    QString text() const { return snack_.text; }
    QString kind() const { return snack_.kind; }
    QString actionLabel() const { return snack_.actionLabel; }
    bool tappable() const { return snack_.tappable; }
    // The page's own fill; transparent when the kind's holds.
    QColor color() const { return snack_.color.isValid() ? snack_.color : QColor(Qt::transparent); }
    int defaultDurationMs() const { return defaultDurationMs_; }
    void setDefaultDurationMs(int ms);

    void show(const Snack &snack);
    Q_INVOKABLE void show(const QVariantMap &snack) { show(Snack::fromMap(snack)); }
    Q_INVOKABLE void hide();
    // The action button: hides the snack and reports its action.
    Q_INVOKABLE void triggerAction();
    // A tap on a tappable snack.
    Q_INVOKABLE void tap();

signals:
    void changed();
    void defaultDurationChanged();
    void actionTriggered(const QString &action);
    void tapped();

private:
    ClockTimer timer_;
    Snack snack_;
    bool showing_ = false;
    int defaultDurationMs_ = 3000;
};

} // namespace kerravo
