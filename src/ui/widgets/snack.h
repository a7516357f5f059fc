#pragma once

// What a page asks the window's snack bar to show: one `Snack` value, its
// kind and duration chosen by the page state, posted through `SnackHub` to
// the one snack bar of the window.

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <utility>

namespace kerravo {

struct Snack {
    Q_GADGET
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString actionLabel MEMBER actionLabel)
    Q_PROPERTY(QString action MEMBER action)
    Q_PROPERTY(bool tappable MEMBER tappable)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(int durationMs MEMBER durationMs)
    Q_PROPERTY(int width MEMBER width)

public:
    QString text;
    // "info" (with a spinner), "success", "warning", "error" (a failure,
    // with its icon), "primary" (with a check), "primaryText" (the primary
    // fill, text alone), "brand", or empty: the plain inverse surface.
    QString kind;
    // An action's label and the name handed back when it is pressed; a
    // tappable snack reports a tap on its body instead.
    QString actionLabel;
    QString action;
    bool tappable = false;
    // A fill the page chose itself; invalid: the kind's.
    QColor color;
    int durationMs = 0; // 0 or less: the bar's default
    int width = 0;      // a floating bar this wide, centred; 0: the bar's full width

    static Snack of(QString kind, QString text, int durationMs) {
        Snack s;
        s.kind = std::move(kind);
        s.text = std::move(text);
        s.durationMs = durationMs;
        return s;
    }
    static Snack filled(QColor color, QString text, int durationMs) {
        Snack s;
        s.color = color;
        s.text = std::move(text);
        s.durationMs = durationMs;
        return s;
    }
    static Snack sized(QString kind, QString text, int durationMs, int width) {
        Snack s = of(std::move(kind), std::move(text), durationMs);
        s.width = width;
        return s;
    }
    // From QML's object form {text, kind, actionLabel, action, tappable,
    // color, durationMs, width}; missing fields keep their defaults.
    static Snack fromMap(const QVariantMap &map);
    bool operator==(const Snack &) const = default;
};

// The one way from a page to the window's snack bar. `from` is the object
// that hands back the bar's action and taps (a `PageState`), or null.
class SnackHub : public QObject {
    Q_OBJECT

public:
    static SnackHub &instance();
    void post(QObject *from, const Snack &snack) { emit posted(from, snack); }

signals:
    void posted(QObject *from, const kerravo::Snack &snack);

private:
    using QObject::QObject;
};

} // namespace kerravo

Q_DECLARE_METATYPE(kerravo::Snack)
