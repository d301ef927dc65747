import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// Menu page 3, the display: made when the page is opened, gone when it is left.
MenuPage {
    objectName: "pageDisplay"
    spacing: 0
    IndCheck {
        box: cbStrelka
        text: "Цифровое и стрелочное\nотображение показаний"
    }
    IndCheck {
        box: cbZifra
        text: "Цифровое\nотображение показаний"
    }
    GridLayout {
        columns: 2
        rowSpacing: 0
        Label { text: "\n  Цена деления" }
        IndField {
            field: tfUnitPoint
            inputMethodHints: Qt.ImhFormattedNumbersOnly
        }
        Label { text: "\n  Дискретность" }
        IndCombo { list: tfNumberCharPoint }
    }
    GroupBox {
        title: "Единицы измерения"
        Layout.fillWidth: true
        // What does not fit the row goes to a second one.
        Flow {
            objectName: "itUnits"
            width: parent.width
            // Shown again: the bridge's unit is ticked and its list installed.
            Component.onCompleted: root.syncUnitButtons()
            onVisibleChanged: {
                if (visible)
                    root.syncUnitButtons()
            }
            ButtonGroup { id: unitGroup }
            Repeater {
                model: unitButtons.count
                RadioButton {
                    readonly property QtObject choice: unitButtons.itemAt(index)
                    objectName: choice.objectName
                    id: unitButton
                    text: choice.text
                    checked: choice.checked
                    ButtonGroup.group: unitGroup
                    // As the style draws it, but as plain text.
                    contentItem: Text {
                        leftPadding: unitButton.indicator ? unitButton.indicator.width
                                                            + unitButton.spacing : 0
                        text: unitButton.text
                        textFormat: Text.PlainText
                        font: unitButton.font
                        color: unitButton.enabled ? unitButton.Material.foreground
                                                  : unitButton.Material.hintTextColor
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    onToggled: {
                        choice.checked = checked
                        choice.toggled()
                    }
                }
            }
        }
    }
    Button {
        objectName: "btDefaults"
        text: "Установить настройки по умолчанию"
        font.capitalization: Font.MixedCase
        Layout.alignment: Qt.AlignHCenter
        onClicked: root.restoreDefaults()
    }
}
