import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui
import Kerravo.Style

// Password reset: the e-mail code first, then the new password with the code.
Page {
    id: page
    objectName: "forgotPasswordPage"

    function backToLogin() {
        const view = page.StackView.view
        if (view && view.depth > 1)
            view.pop()
        else if (page.ApplicationWindow.window)
            page.ApplicationWindow.window.replaceAll("/login")
    }

    background: AccountBackground {
        direction: "vertical"
    }

    ForgotPasswordPageState {
        id: vm
        onBackToLogin: page.backToLogin()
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
            width: Math.min(form.width - 32, 420)
            x: (form.width - width) / 2
            y: 24
            spacing: 18

            BrandHeader {
                Layout.alignment: Qt.AlignHCenter
                large: page.height >= 700
                pillText: vm.isResetMode ? Messages.text("forgotPasswordResetSubtitle") : Messages.text("forgotPasswordSubtitle")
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
                    spacing: 14

                    AccountField {
                        objectName: "forgotEmail"
                        Layout.fillWidth: true
                        label: Messages.text("forgotPasswordEmail")
                        hint: Messages.text("forgotPasswordEmailHint")
                        iconName: "mail"
                        readOnly: vm.isResetMode
                        text: vm.email
                        input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        input.onTextEdited: vm.email = input.text
                    }
                    GradientButton {
                        objectName: "forgotSendButton"
                        Layout.fillWidth: true
                        visible: !vm.isResetMode
                        busy: vm.busy
                        text: Messages.text("forgotPasswordSendEmail")
                        onClicked: vm.sendResetCode()
                    }
                    AccountField {
                        objectName: "forgotNewPassword"
                        Layout.fillWidth: true
                        visible: vm.isResetMode
                        label: Messages.text("forgotPasswordNewPassword")
                        hint: Messages.text("forgotPasswordNewPasswordHint")
                        iconName: "lock"
                        secret: true
                        obscured: vm.obscurePassword
                        text: vm.newPassword
                        input.onTextEdited: vm.newPassword = input.text
                        onToggleObscure: vm.toggleObscurePassword()
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: vm.isResetMode
                        spacing: 6
                        Text {
                            text: Messages.text("forgotPasswordVerificationCode")
                            color: Theme.onSurface
                            font.pixelSize: Theme.type.bodyMedium
                            font.weight: Font.Medium
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            AccountField {
                                objectName: "forgotCode"
                                Layout.fillWidth: true
                                hint: Messages.text("forgotPasswordVerificationCodeHint")
                                iconName: "sms"
                                text: vm.code
                                input.onTextEdited: vm.code = input.text
                                onAccepted: vm.resetPassword()
                            }
                            GradientButton {
                                objectName: "forgotCodeButton"
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: 130
                                implicitHeight: 44
                                enabled: vm.countdown === 0
                                text: Messages.follow(vm.codeButtonText)
                                onClicked: vm.resendCode()
                            }
                        }
                    }
                    GradientButton {
                        objectName: "forgotResetButton"
                        Layout.fillWidth: true
                        visible: vm.isResetMode
                        busy: vm.busy
                        enabled: !vm.busy && !vm.isResetSuccess
                        iconName: vm.isResetSuccess ? "check_circle" : ""
                        text: vm.isResetSuccess ? Messages.text("forgotPasswordResetSuccess") : Messages.text("forgotPasswordResetButton")
                        onClicked: vm.resetPassword()
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            text: Messages.text("forgotPasswordRememberPassword")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.type.bodyMedium
                        }
                        LinkText {
                            objectName: "forgotBackToLogin"
                            text: Messages.text("forgotPasswordBackToLogin")
                            onClicked: page.backToLogin()
                        }
                    }
                }
            }
        }
    }
}
