import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// The login page's way to the official website, with its own title bar.
PageScaffold {
    id: page
    objectName: "standaloneWebsitePage"
    pageLabel: "standaloneWebsite"
    title: Messages.text("websiteTitle")

    WebsiteCardBody {
        anchors.fill: parent
        standalone: true
        navigator: page.StackView.view
    }
}
