#pragma once

// The one snack bar's state: the `Snack` on screen (text, kind, action,
// duration), one at a time (a newer one replaces it), hidden after its
// duration on the runtime clock. The window's bar follows the pages: it
// shows what page states post to `SnackHub` and hands the action, or a tap,
// back to the page that posted it.

#include "runtime/clock.h"
#include "ui/widgets/snack.h"

#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class SnackBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(int width READ width NOTIFY changed)
    Q_PROPERTY(
        int defaultDurationMs READ defaultDurationMs WRITE setDefaultDurationMs NOTIFY defaultDurationChanged)
    Q_PROPERTY(bool followsPages READ followsPages WRITE setFollowsPages NOTIFY followsPagesChanged)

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
    // The floating width the page asked for; 0: the bar's full width.
    int width() const { return snack_.width; }
    int defaultDurationMs() const { return defaultDurationMs_; }
    void setDefaultDurationMs(int ms);
    bool followsPages() const { return bool(follow_); }
    void setFollowsPages(bool follows);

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
    void followsPagesChanged();
    void actionTriggered(const QString &action);
    void tapped();

private:
    // A snack a page posted; one without text takes that page's snack off.
    void showPosted(QObject *from, const Snack &snack);

    ClockTimer timer_;
    QMetaObject::Connection follow_;
    QPointer<QObject> source_;
    Snack snack_;
    bool showing_ = false;
    int defaultDurationMs_ = 3000;
};

} // namespace kerravo
