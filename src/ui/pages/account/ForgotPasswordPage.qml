import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kerravo.Ui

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
        onSnack: (kind, text, durationMs) => snack.show(kind, text, durationMs, false)
        onBackToLogin: page.backToLogin()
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
            width: Math.min(form.width - 32, 420)
            x: (form.width - width) / 2
            y: 24
            spacing: 18

            BrandHeader {
                Layout.alignment: Qt.AlignHCenter
                large: page.height >= 700
                pillText: vm.isResetMode ? Messages.message("forgotPasswordResetSubtitle") : Messages.message("forgotPasswordSubtitle")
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
                    spacing: 14

                    AccountField {
                        objectName: "forgotEmail"
                        Layout.fillWidth: true
                        label: Messages.message("forgotPasswordEmail")
                        hint: Messages.message("forgotPasswordEmailHint")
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
                        text: Messages.message("forgotPasswordSendEmail")
                        onClicked: vm.sendResetCode()
                    }
                    AccountField {
                        objectName: "forgotNewPassword"
                        Layout.fillWidth: true
                        visible: vm.isResetMode
                        label: Messages.message("forgotPasswordNewPassword")
                        hint: Messages.message("forgotPasswordNewPasswordHint")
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
                            text: Messages.message("forgotPasswordVerificationCode")
                            color: Theme.onSurface
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            AccountField {
                                objectName: "forgotCode"
                                Layout.fillWidth: true
                                hint: Messages.message("forgotPasswordVerificationCodeHint")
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
                                text: vm.codeButtonText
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
                        text: vm.isResetSuccess ? Messages.message("forgotPasswordResetSuccess") : Messages.message("forgotPasswordResetButton")
                        onClicked: vm.resetPassword()
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            text: Messages.message("forgotPasswordRememberPassword")
                            color: Theme.onSurfaceVariant
                            font.pixelSize: 14
                        }
                        LinkText {
                            objectName: "forgotBackToLogin"
                            text: Messages.message("forgotPasswordBackToLogin")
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
