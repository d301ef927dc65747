import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// Menu page 1, the formula: made when the page is opened, gone when it is left. Its controls
// show the scene's values of the same ids (tfName, tfFactor1, ...).
MenuPage {
    objectName: "pageFormula"
    spacing: 0
    RowLayout {
        Layout.fillWidth: true
        Label { text: "Название:    " }
        IndField {
            objectName: "tfName"
            field: tfName
            Layout.fillWidth: true
            Layout.preferredWidth: 60 // the rest of the row, whatever the style
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Label { text: "Характеристика:" }
        TextField {
            objectName: "tfCharacteristic"
            text: root.characteristic
            maximumLength: 64
            placeholderText: "Ø20 h7, чертёж 123-45"
            Layout.fillWidth: true
            Layout.preferredWidth: 60
            onEditingFinished: root.sigCharacteristicEntered(text)
        }
    }
    Label {
        text: "Формула индикатора"
        font.bold: true
        Layout.alignment: Qt.AlignHCenter
    }
    GridLayout {
        columns: 5
        Layout.fillWidth: true
        columnSpacing: 4
        rowSpacing: 0
        IndField {
            field: tfFactor1
            Layout.preferredWidth: root.width * 0.17
            ToolTip.visible: hovered
            ToolTip.text: "Множитель датчика 1"
        }
        Label { text: "*" }
        IndCombo {
            objectName: "cbListDetect1"
            list: cbListDetect1
            fitEntries: false
            Layout.fillWidth: true
            implicitHeight: 40
            ToolTip.visible: hovered
            ToolTip.text: "Датчик 1"
            Rectangle {
                anchors.fill: parent
                color: "cyan"
                opacity: 0.3
                visible: inputIndicator.blOverRange1
            }
        }
        Label { text: "+" }
        IndField {
            field: tfIncert1
            Layout.preferredWidth: root.width * 0.2
            ToolTip.visible: hovered
            ToolTip.text: "Предустанов датчика 1"
        }
        Label {
            text: "+"
            Layout.columnSpan: 5
            Layout.alignment: Qt.AlignHCenter
        }
        IndField {
            field: tfFactor2
            Layout.preferredWidth: root.width * 0.17
            ToolTip.visible: hovered
            ToolTip.text: "Множитель датчика 2"
        }
        Label { text: "*" }
        IndCombo {
            objectName: "cbListDetect2"
            list: cbListDetect2
            fitEntries: false
            Layout.fillWidth: true
            implicitHeight: 40
            ToolTip.visible: hovered
            ToolTip.text: "Датчик 2"
            Rectangle {
                anchors.fill: parent
                color: "cyan"
                opacity: 0.3
                visible: inputIndicator.blOverRange2
            }
        }
        Label { text: "+" }
        IndField {
            field: tfIncert2
            Layout.preferredWidth: root.width * 0.2
            ToolTip.visible: hovered
            ToolTip.text: "Предустанов датчика 2"
        }
    }
    GridLayout {
        columns: 2
        columnSpacing: 8
        rowSpacing: 0
        Label { text: "Делитель:" }
        IndField { field: tfDivider }
        Label { text: "Усреднение, мс" }
        IndField {
            field: tfPeriod
            validator: IntValidator { bottom: 0; top: 100000 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
        Label { text: "Режим max - min:" }
        IndCheck { box: cbMode }
        IndCheck {
            box: automaticSave
            text: "Автоматическое\nсохранение, мин"
        }
        IndField {
            field: tfAutoSave
            validator: IntValidator { bottom: 0; top: 999 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
    }
    Button {
        id: saveOption
        objectName: "btSaveOption"
        Layout.alignment: Qt.AlignHCenter
        text: btSaveOption.text
        font.capitalization: Font.MixedCase
        enabled: btSaveOption.enabled
        onClicked: btSaveOption.clicked()
        // As the style draws it, but as plain text.
        contentItem: Text {
            text: saveOption.text
            textFormat: Text.PlainText
            font: saveOption.font
            color: saveOption.enabled ? saveOption.Material.foreground
                                      : saveOption.Material.hintTextColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
    Button {
        Layout.alignment: Qt.AlignHCenter
        text: "Очистить таблицу"
        font.capitalization: Font.MixedCase
        enabled: btClearTable.enabled
        onClicked: btClearTable.clicked()
    }
}
