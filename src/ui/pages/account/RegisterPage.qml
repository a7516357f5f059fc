import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

// Registration: the e-mail as a local part and a mail domain, the password
// twice, the invitation code, the e-mail code when the panel asks for one,
// and the agreement.
Page {
    id: page
    objectName: "registerPage"

    function backToLogin() {
        const view = page.StackView.view
        if (view && view.depth > 1)
            view.pop()
        else if (page.ApplicationWindow.window)
            page.ApplicationWindow.window.replaceAll("/login")
    }

    background: AccountBackground {
        direction: "reverse"
    }

    RegisterPageState {
        id: vm
        onSnack: (kind, text, durationMs) => snack.show(kind, text, durationMs, false)
        onGoHome: {
            if (page.StackView.view && page.ApplicationWindow.window)
                page.ApplicationWindow.window.replaceAll("/home")
        }
    }
    Component.onCompleted: vm.setUp()
    Component.onDestruction: vm.dispose()

    Flickable {
        id: form
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(form.width - 32, 440)
            x: (form.width - width) / 2
            y: 24
            spacing: 18

            BrandHeader {
                Layout.alignment: Qt.AlignHCenter
                large: page.height >= 700
                gradientStart: "#8A8BF5"
                gradientEnd: "#484BF4"
                pillText: Messages.message("registerSubtitle")
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + 48
                radius: 20
                color: Theme.dark ? Theme.surfaceContainerLow : "white"
                border.color: Theme.dark ? Theme.outlineVariant : "#ECEEF5"

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 12

                    Text {
                        text: Messages.message("registerTitle")
                        color: Theme.onSurface
                        font.pixelSize: 24
                        font.weight: Font.Bold
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Messages.message("registerCreateAccount", ["Kerravo"])
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }

                    // E-mail: local part, "@", suffix.
                    Text {
                        text: Messages.message("registerEmail")
                        color: Theme.onSurface
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        AccountField {
                            objectName: "registerLocalPart"
                            Layout.fillWidth: true
                            hint: Messages.message("registerEmailHint")
                            iconName: "mail"
                            error: vm.localPartError
                            text: vm.localPart
                            input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                            input.onTextEdited: vm.localPart = input.text
                        }
                        Text {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 12
                            text: "@"
                            color: Theme.onSurfaceVariant
                            font.pixelSize: 16
                        }
                        Item {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 150
                            Layout.preferredHeight: 44
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                running: vm.isLoadingSuffixes
                                visible: vm.isLoadingSuffixes
                            }
                            ComboBox {
                                objectName: "registerSuffix"
                                anchors.fill: parent
                                visible: !vm.isLoadingSuffixes
                                model: vm.emailSuffixes
                                currentIndex: vm.emailSuffixes.indexOf(vm.selectedEmailSuffix)
                                onActivated: index => vm.selectedEmailSuffix = vm.emailSuffixes[index]
                            }
                        }
                    }
                    Text {
                        visible: vm.suffixError.length > 0
                        text: vm.suffixError
                        color: "#D32F2F"
                        font.pixelSize: 12
                    }

                    AccountField {
                        objectName: "registerPassword"
                        Layout.fillWidth: true
                        label: Messages.message("registerPassword")
                        hint: Messages.message("registerPasswordHint")
                        iconName: "lock"
                        secret: true
                        obscured: vm.obscurePassword
                        error: vm.passwordError
                        text: vm.password
                        input.onTextEdited: vm.password = input.text
                        onToggleObscure: vm.togglePasswordObscure()
                    }
                    AccountField {
                        objectName: "registerConfirmPassword"
                        Layout.fillWidth: true
                        label: Messages.message("registerConfirmPassword")
                        hint: Messages.message("registerConfirmPasswordHint")
                        iconName: "lock"
                        secret: true
                        obscured: vm.obscureConfirmPassword
                        error: vm.confirmPasswordError
                        text: vm.confirmPassword
                        input.onTextEdited: vm.confirmPassword = input.text
                        onToggleObscure: vm.toggleConfirmObscure()
                    }
                    AccountField {
                        objectName: "registerInviteCode"
                        Layout.fillWidth: true
                        label: vm.isInviteCodeRequired ? Messages.message("registerInviteCode") : Messages.message("registerInviteCodeOptional")
                        required: vm.isInviteCodeRequired
                        hint: vm.isInviteCodeRequired ? Messages.message("registerInviteCodeRequired") : Messages.message("registerInviteCodeHint")
                        iconName: "group_add"
                        iconColor: vm.isInviteCodeRequired ? "#FF9800" : Theme.onSurfaceVariant
                        error: vm.inviteCodeError
                        text: vm.inviteCode
                        input.onTextEdited: vm.inviteCode = input.text
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: vm.isEmailCodeRequired
                        spacing: 6
                        Text {
                            text: Messages.message("registerEmailCode")
                            color: Theme.onSurface
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            AccountField {
                                objectName: "registerEmailCode"
                                Layout.fillWidth: true
                                hint: Messages.message("registerEmailCodeHint")
                                iconName: "sms"
                                error: vm.emailCodeError
                                text: vm.emailCode
                                input.onTextEdited: vm.emailCode = input.text
                            }
                            GradientButton {
                                objectName: "registerCodeButton"
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: 120
                                implicitHeight: 44
                                gradientStart: "#8A8BF5"
                                gradientEnd: "#484BF4"
                                enabled: vm.codeButtonEnabled
                                text: vm.codeButtonText
                                onClicked: vm.sendEmailCode()
                            }
                        }
                    }

                    // The agreement sentence: the plain words tick the box,
                    // the two names open their documents.
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        CheckBox {
                            objectName: "registerAgree"
                            checked: vm.agreedToTerms
                            onToggled: vm.agreedToTerms = checked
                            leftPadding: 0
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 0
                            LinkText {
                                text: Messages.message("registerAgreeTerms")
                                muted: true
                                font.underline: false
                                onClicked: vm.toggleAgreed()
                            }
                            LinkText {
                                text: Messages.message("registerUserAgreement")
                                font.underline: true
                                onClicked: vm.openAgreement("user_agreement")
                            }
                            LinkText {
                                text: Messages.message("registerAnd")
                                muted: true
                                font.underline: false
                                onClicked: vm.toggleAgreed()
                            }
                            LinkText {
                                text: Messages.message("registerPrivacyPolicy")
                                font.underline: true
                                onClicked: vm.openAgreement("privacy_policy")
                            }
                        }
                    }

                    GradientButton {
                        objectName: "registerButton"
                        Layout.fillWidth: true
                        gradientStart: "#8A8BF5"
                        gradientEnd: "#484BF4"
                        busy: vm.busy
                        text: Messages.message("registerButton")
                        onClicked: vm.submit()
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            text: Messages.message("registerAlreadyHaveAccount")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: 14
                        }
                        LinkText {
                            objectName: "registerGoToLogin"
                            text: Messages.message("registerGoToLogin")
                            onClicked: page.backToLogin()
                        }
                    }
                }
            }
        }
    }

    AccountSnackBar {
        id: snack
    }
}
