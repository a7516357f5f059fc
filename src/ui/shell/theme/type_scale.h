#pragma once

// The type scale: every text size the pages use, by name, scaled by the
// text-scale setting. QML reads it as `Theme.type.bodyMedium` and the like.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class TypeScale : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(qreal scale READ scale NOTIFY changed)
    Q_PROPERTY(int micro READ micro NOTIFY changed)
    Q_PROPERTY(int tiny READ tiny NOTIFY changed)
    Q_PROPERTY(int caption READ caption NOTIFY changed)
    Q_PROPERTY(int labelSmall READ labelSmall NOTIFY changed)
    Q_PROPERTY(int bodySmall READ bodySmall NOTIFY changed)
    Q_PROPERTY(int label READ label NOTIFY changed)
    Q_PROPERTY(int bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(int titleSmall READ titleSmall NOTIFY changed)
    Q_PROPERTY(int bodyLarge READ bodyLarge NOTIFY changed)
    Q_PROPERTY(int titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(int titleLarge READ titleLarge NOTIFY changed)
    Q_PROPERTY(int headlineSmall READ headlineSmall NOTIFY changed)
    Q_PROPERTY(int headlineMedium READ headlineMedium NOTIFY changed)
    Q_PROPERTY(int headlineLarge READ headlineLarge NOTIFY changed)
    Q_PROPERTY(int displaySmall READ displaySmall NOTIFY changed)
    Q_PROPERTY(int displayMedium READ displayMedium NOTIFY changed)
    Q_PROPERTY(int displayLarge READ displayLarge NOTIFY changed)
    Q_PROPERTY(int hero READ hero NOTIFY changed)

public:
    explicit TypeScale(QObject *parent = nullptr) : QObject(parent) {}

    qreal scale() const { return scale_; }
    // Only a positive scale counts; the same scale changes nothing.
    void setScale(qreal scale);
    // A size of the scale's base (the text scale at 1) as shown now.
    int sized(int base) const;

    int micro() const { return sized(8); }
    int tiny() const { return sized(9); }
    int caption() const { return sized(10); }
    int labelSmall() const { return sized(11); }
    int bodySmall() const { return sized(12); }
    int label() const { return sized(13); }
    int bodyMedium() const { return sized(14); }
    int titleSmall() const { return sized(15); }
    int bodyLarge() const { return sized(16); }
    int titleMedium() const { return sized(17); }
    int titleLarge() const { return sized(18); }
    int headlineSmall() const { return sized(20); }
    int headlineMedium() const { return sized(22); }
    int headlineLarge() const { return sized(24); }
    int displaySmall() const { return sized(28); }
    int displayMedium() const { return sized(32); }
    int displayLarge() const { return sized(40); }
    int hero() const { return sized(52); }

signals:
    void changed();

private:
    qreal scale_ = 1.0;
};

} // namespace kerravo
