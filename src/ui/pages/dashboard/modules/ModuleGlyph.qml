import QtQuick
import Kerravo.Ui

// One icon of the modules by name, 20 px unless sized.
MaterialIcon {
    size: 20
}
