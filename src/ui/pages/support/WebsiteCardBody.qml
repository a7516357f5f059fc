import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The body of both website cards: logo, brand, subtitle, Visit, hint and the
// error box. The in-app view opens on the card's navigator.
Item {
    id: body
    property bool standalone: false
    property var navigator: null

    WebsiteCardState {
        id: vm
        standalone: body.standalone
        onOpenSite: url => {
            if (!body.navigator) {
                vm.siteClosed()
                return
            }
            body.site = { view: body.navigator, depth: body.navigator.depth }
            body.navigator.push(Qt.resolvedUrl("WebsiteViewPage.qml"), { url: url })
        }
    }
    // The navigator the site went on, kept from the push: while the site
    // covers the card's page that page is out of the scene and the navigator
    // it is given reads null, so the pop is heard on the kept one.
    property var site: null
    Connections {
        target: body.site ? body.site.view : null
        function onDepthChanged() {
            if (body.site && body.site.view.depth <= body.site.depth) {
                body.site = null
                vm.siteClosed()
            }
        }
    }

    Rectangle {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: 12
        width: 48
        height: 4
        radius: 2
        color: Theme.alpha(Theme.primary, 0.4)
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 100
            height: 100
            radius: 24
            color: Theme.primary
            MaterialIcon { anchors.centerIn: parent; name: "public"; size: 52; color: Theme.onPrimary }
        }
        Text { Layout.alignment: Qt.AlignHCenter; text: "Kerravo"; color: Theme.onSurface; font.pixelSize: Theme.type.headlineLarge; font.bold: true }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: Messages.text(body.standalone ? "visitWebsite" : "officialWebsiteSubtitle")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodyLarge
        }
        Button {
            objectName: "visitWebsite"
            Layout.fillWidth: true
            // 56 high as drawn: no inset above or below the fill.
            Layout.preferredHeight: 56
            topInset: 0
            bottomInset: 0
            highlighted: true
            enabled: !vm.isLoading
            onClicked: vm.visitWebsite()
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                BusyIndicator { visible: vm.isLoading; running: visible; Layout.preferredWidth: 20; Layout.preferredHeight: 20 }
                MaterialIcon { visible: !vm.isLoading; name: "open_in_new"; size: 20; color: Theme.onPrimary }
                Text {
                    textFormat: Text.PlainText
                    text: vm.isLoading ? Messages.text(body.standalone ? "loading" : "gettingLatestAddress")
                                       : Messages.text(body.standalone ? "visitWebsiteBtn" : "visitWebsite")
                    color: Theme.onPrimary
                    font.pixelSize: Theme.type.titleMedium
                }
                Item { Layout.fillWidth: true }
            }
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: vm.isLoading ? Messages.text(body.standalone ? "loading" : "gettingLatestAddressHint")
                               : Messages.text("clickVisitToGetAddress")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.type.bodySmall
        }
        Rectangle {
            objectName: "websiteError"
            Layout.fillWidth: true
            visible: vm.errorText.length > 0
            implicitHeight: errorRow.implicitHeight + 24
            radius: 12
            color: Theme.alpha(Theme.error, 0.08)
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                MaterialIcon { Layout.alignment: Qt.AlignTop; name: "error"; size: 20; color: Theme.error }
                Text { objectName: "websiteErrorText"; Layout.fillWidth: true; text: vm.errorText; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: Theme.error; font.pixelSize: Theme.type.bodyMedium }
            }
        }
    }

    Row {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 24
        spacing: 8
        Repeater {
            model: 3
            Rectangle { width: 6; height: 6; radius: 3; color: Theme.alpha(Theme.primary, 0.4) }
        }
    }
}
