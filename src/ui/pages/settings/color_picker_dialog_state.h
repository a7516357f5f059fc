#pragma once

// The colour picker: three channels from the initial colour (its alpha
// dropped), the presets, and the opaque colour they make.

#include "ui/widgets/row_list_model.h"

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class ColorPickerDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QColor initial READ initial WRITE setInitial NOTIFY changed)
    Q_PROPERTY(double red READ red NOTIFY changed)
    Q_PROPERTY(double green READ green NOTIFY changed)
    Q_PROPERTY(double blue READ blue NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(QString hex READ hex NOTIFY changed)
    // {color, marked} per preset, in display order.
    Q_PROPERTY(RowListModel *presets READ presetsModel CONSTANT)

public:
    using QObject::QObject;

    QColor initial() const { return initial_; }
    void setInitial(const QColor &color);
    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    QColor color() const;
    QString hex() const;
    // The preset rows, as the list model serves them.
    QVariantList presets() const;
    RowListModel *presetsModel() { return &presetsModel_; }

    // 0 red, 1 green, 2 blue.
    Q_INVOKABLE void setChannel(int channel, double value);
    Q_INVOKABLE void pickPreset(int index);

signals:
    void changed();

private:
    quint32 argb() const;
    // The presets' marks follow the colour, then the properties.
    void publish();
    QColor initial_;
    double red_ = 0;
    double green_ = 0;
    double blue_ = 0;
    RowListModel presetsModel_{{"color", "marked"}, {}, [this] { return presets(); }, this};
};

} // namespace kerravo
