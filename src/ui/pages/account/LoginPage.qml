import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// The first page without a session: the start-up view while the panel is
// found, then the login form.
Page {
    id: page
    objectName: "loginPage"
    readonly property bool tall: height >= 700
    // Below this the form is set closer, so that the support and website
    // links under the card fit the default window (1000×680) unscrolled.
    readonly property bool compact: height < 720

    // An empty title leaves the page its own.
    function pushPage(document, title) {
        if (page.StackView.view)
            page.StackView.view.push(AccountUi.pageUrl(document), title ? { title: title } : {})
    }

    background: AccountBackground {}

    LoginPageState {
        id: vm
        onOpenRoute: route => {
            if (page.ApplicationWindow.window)
                page.ApplicationWindow.window.navigate(route)
        }
        onOpenSupport: page.pushPage("pages/support/CustomerSupportPage.qml", Messages.text("loginContactSupport"))
        onOpenWebsite: page.pushPage("pages/support/StandaloneWebsiteCard.qml", "")
        onGoHome: {
            if (page.StackView.view && page.ApplicationWindow.window)
                page.ApplicationWindow.window.replaceAll("/home")
        }
    }

    // ---- The form screen ----
    Flickable {
        id: form
        objectName: "loginForm"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + (page.compact ? 24 : 48))
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        opacity: 0
        property real slide: 30
        transform: Translate {
            y: form.slide
        }
        Component.onCompleted: {
            opacity = 1;
            slide = 0;
        }
        Behavior on opacity {
            NumberAnimation {
                duration: 800
                easing.type: Easing.InOutCubic
            }
        }
        Behavior on slide {
            NumberAnimation {
                duration: 800
                easing.type: Easing.OutCubic
            }
        }

        ColumnLayout {
            id: column
            width: Math.min(form.width - 32, 420)
            x: (form.width - width) / 2
            y: Math.max(page.compact ? 12 : 24, (form.contentHeight - implicitHeight) / 2)
            spacing: page.compact ? 12 : 20

            BrandHeader {
                Layout.alignment: Qt.AlignHCenter
                large: page.tall
                pillText: vm.slogan
            }

            Rectangle {
                id: card
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + (page.compact ? 36 : 48)
                radius: 20
                color: Theme.dark ? Theme.surfaceContainerLow : Theme.surface
                border.color: Theme.outlineVariant

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: page.compact ? 18 : 24
                    spacing: page.compact ? 10 : 14

                    Text {
                        text: Messages.text("loginTitle")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.headlineLarge
                        font.weight: Font.Bold
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Messages.text("loginWelcomeBack")
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                        wrapMode: Text.Wrap
                    }
                    AccountField {
                        id: emailField
                        objectName: "loginEmail"
                        Layout.fillWidth: true
                        label: Messages.text("loginAccountLabel")
                        hint: Messages.text("loginEmailHint")
                        iconName: "mail"
                        error: vm.emailError
                        text: vm.email
                        input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        input.onTextEdited: vm.email = input.text
                        onAccepted: passwordField.input.forceActiveFocus()
                    }
                    AccountField {
                        id: passwordField
                        objectName: "loginPassword"
                        Layout.fillWidth: true
                        label: Messages.text("loginPasswordLabel")
                        hint: Messages.text("loginPasswordHint")
                        iconName: "lock"
                        secret: true
                        obscured: vm.obscurePassword
                        error: vm.passwordError
                        text: vm.password
                        input.onTextEdited: vm.password = input.text
                        onToggleObscure: vm.toggleObscurePassword()
                        onAccepted: vm.submit()
                    }
                    CheckBox {
                        id: remember
                        objectName: "loginRememberMe"
                        text: Messages.text("loginRememberMe")
                        checked: vm.rememberMe
                        onToggled: vm.toggleRememberMe(checked)
                        leftPadding: 0
                    }
                    GradientButton {
                        objectName: "loginButton"
                        Layout.fillWidth: true
                        busy: vm.buttonState !== "ready"
                        text: Messages.follow(vm.buttonText)
                        onClicked: vm.submit()
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        LinkText {
                            objectName: "loginRegisterLink"
                            text: Messages.text("loginRegister")
                            onClicked: vm.openRoute("/register")
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        LinkText {
                            objectName: "loginForgotLink"
                            text: Messages.text("loginForgotPassword")
                            onClicked: vm.openRoute("/forgot-password")
                        }
                    }
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                LinkText {
                    text: Messages.text("loginContactService")
                    muted: true
                    onClicked: vm.openSupport()
                }
                Rectangle {
                    width: 1
                    height: 14
                    color: Theme.outlineVariant
                }
                LinkText {
                    text: Messages.text("loginVisitWebsite")
                    muted: true
                    onClicked: vm.openWebsite()
                }
            }
        }
    }

    // ---- The start-up view ----
    StartupView {
        objectName: "loginStartup"
        anchors.fill: parent
        visible: vm.isInitializing
        vm: vm
    }
}
