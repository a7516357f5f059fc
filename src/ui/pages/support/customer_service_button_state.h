#pragma once

// The floating customer-service button over the home frame's pages: its
// stored position (-1 for a coordinate not stored, then the view's own
// corner) kept inside the frame when the frame changes size. A tap opens the
// support chat.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class CustomerServiceButtonState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double storedX READ storedX NOTIFY storedXChanged)
    Q_PROPERTY(double storedY READ storedY NOTIFY storedYChanged)
    // Both coordinates are stored: the view stands there.
    Q_PROPERTY(bool placed READ placed NOTIFY placedChanged)
    Q_PROPERTY(double size READ size CONSTANT)

public:
    explicit CustomerServiceButtonState(QObject *parent = nullptr);

    double storedX() const { return position_.x(); }
    double storedY() const { return position_.y(); }
    bool placed() const { return position_.x() != -1 && position_.y() != -1; }
    static double size();

    // The area the button floats over now measures `width` × `height`.
    Q_INVOKABLE void areaResized(double width, double height);

signals:
    void storedXChanged();
    void storedYChanged();
    void placedChanged();

protected:
    void onSetUp() override;

private:
    SupportServices services_;
    QPointF position_{-1, -1};
};

} // namespace kerravo
