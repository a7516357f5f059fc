import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The official website from the store: the card under the "Website" title.
PageScaffold {
    id: page
    objectName: "websiteAccessPage"
    pageLabel: "websiteAccess"
    title: Messages.text("officialWebsite")

    WebsiteCardBody {
        anchors.fill: parent
        standalone: false
        navigator: page.StackView.view
    }
}
