import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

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
        onGoHome: {
            if (page.StackView.view && page.ApplicationWindow.window)
                page.ApplicationWindow.window.replaceAll("/home")
        }
    }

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
                gradientStart: Theme.brandLight
                gradientEnd: Theme.brandMid
                pillText: Messages.text("registerSubtitle")
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + 48
                radius: 20
                color: Theme.dark ? Theme.surfaceContainerLow : Theme.surface
                border.color: Theme.outlineVariant

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 12

                    Text {
                        text: Messages.text("registerTitle")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.headlineLarge
                        font.weight: Font.Bold
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: Messages.text("registerCreateAccount", ["Kerravo"])
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.type.bodyMedium
                        wrapMode: Text.Wrap
                    }

                    // E-mail: local part, "@", suffix; the whole address where
                    // the panel restricts no domains.
                    Text {
                        text: Messages.text("registerEmail")
                        color: Theme.onSurface
                        font.pixelSize: Theme.type.bodyMedium
                        font.weight: Font.Medium
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        AccountField {
                            objectName: "registerLocalPart"
                            Layout.fillWidth: true
                            hint: Messages.text("registerEmailHint")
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
                            font.pixelSize: Theme.type.bodyLarge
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
                        textFormat: Text.PlainText
                        visible: vm.suffixError.length > 0
                        text: Messages.follow(vm.suffixError)
                        color: Theme.error
                        font.pixelSize: Theme.type.bodySmall
                    }

                    AccountField {
                        objectName: "registerPassword"
                        Layout.fillWidth: true
                        label: Messages.text("registerPassword")
                        hint: Messages.text("registerPasswordHint")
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
                        label: Messages.text("registerConfirmPassword")
                        hint: Messages.text("registerConfirmPasswordHint")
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
                        label: vm.isInviteCodeRequired ? Messages.text("registerInviteCode") : Messages.text("registerInviteCodeOptional")
                        required: vm.isInviteCodeRequired
                        hint: vm.isInviteCodeRequired ? Messages.text("registerInviteCodeRequired") : Messages.text("registerInviteCodeHint")
                        iconName: "group_add"
                        iconColor: vm.isInviteCodeRequired ? Theme.warning : Theme.onSurfaceVariant
                        error: vm.inviteCodeError
                        text: vm.inviteCode
                        input.onTextEdited: vm.inviteCode = input.text
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: vm.isEmailCodeRequired
                        spacing: 6
                        Text {
                            text: Messages.text("registerEmailCode")
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.Medium
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            AccountField {
                                objectName: "registerEmailCode"
                                Layout.fillWidth: true
                                hint: Messages.text("registerEmailCodeHint")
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
                                gradientStart: Theme.brandLight
                                gradientEnd: Theme.brandMid
                                enabled: vm.codeButtonEnabled
                                text: Messages.follow(vm.codeButtonText)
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
                                text: Messages.text("registerAgreeTerms")
                                muted: true
                                font.underline: false
                                onClicked: vm.toggleAgreed()
                            }
                            LinkText {
                                text: Messages.text("registerUserAgreement")
                                font.underline: true
                                onClicked: vm.openAgreement("user_agreement")
                            }
                            LinkText {
                                text: Messages.text("registerAnd")
                                muted: true
                                font.underline: false
                                onClicked: vm.toggleAgreed()
                            }
                            LinkText {
                                text: Messages.text("registerPrivacyPolicy")
                                font.underline: true
                                onClicked: vm.openAgreement("privacy_policy")
                            }
                        }
                    }

                    GradientButton {
                        objectName: "registerButton"
                        Layout.fillWidth: true
                        gradientStart: Theme.brandLight
                        gradientEnd: Theme.brandMid
                        busy: vm.busy
                        text: Messages.text("registerButton")
                        onClicked: vm.submit()
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            text: Messages.text("registerAlreadyHaveAccount")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        LinkText {
                            objectName: "registerGoToLogin"
                            text: Messages.text("registerGoToLogin")
                            onClicked: page.backToLogin()
                        }
                    }
                }
            }
        }
    }
}
