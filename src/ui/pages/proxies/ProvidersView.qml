import QtQuick
import Kerravo.Ui

// The providers sheet (filled in by the providers model).
Item {
    id: view
    objectName: "providersView"
}
