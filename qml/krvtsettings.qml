import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Read-only information on a sensor without a calibration table of its own: its ranges
// and its identity. The window fills the named items once.
Item {
    id: root

    property real scaleX: 320
    property real scaleY: 480
    // What the window shows of its sensor; null in a scene alone.
    property QtObject settingsModel: null
    width: scaleX
    height: scaleY
    // Keep the size when something assigned width/height directly and broke the binding.
    onScaleXChanged: width = scaleX
    onScaleYChanged: height = scaleY

    // 0 settings, 1 about the sensor.
    property int page: 0
    readonly property real tabHeight: scaleY / 15 - 1
    readonly property real pageTop: scaleY / 15
    readonly property int labelSize: 13

    // A page button: its page is shown while root.page is its index.
    component PageButton: Button {
        property int page: 0
        property string label
        height: root.tabHeight
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        padding: 2
        onClicked: root.page = page
        contentItem: Text {
            textFormat: Text.PlainText
            text: label
            font.pixelSize: root.labelSize
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: "black"
        }
        background: Rectangle {
            objectName: parent.objectName + "Background"
            color: root.page === page ? "#b5e7e7" : "#e7e7e7"
            radius: 2
        }
    }

    // The left button takes half the width, the right one the rest of the row.
    Row {
        x: 1
        y: 0
        spacing: 2
        PageButton {
            id: leftButton
            objectName: "btSettings"
            width: root.scaleX / 2 - 2
            page: 0
            label: "Установки"
        }
        PageButton {
            objectName: "btAbout"
            width: root.scaleX - leftButton.width - 4
            page: 1
            label: "О датчике"
        }
    }

    Item {
        objectName: "itSettings"
        visible: root.page === 0
        y: root.pageTop
        width: root.scaleX
        height: root.scaleY - root.pageTop

        GridLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            columns: 2
            rowSpacing: 10
            columnSpacing: 10

            Text {
                text: "Единица измерения"
                font.pixelSize: root.labelSize
            }
            TextField {
                objectName: "tfUM"
                text: root.settingsModel ? root.settingsModel.unit : ""
                readOnly: true
                font.pixelSize: root.labelSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Диапазон измерения"
                font.pixelSize: root.labelSize
            }
            TextField {
                objectName: "tfRange"
                text: root.settingsModel ? root.settingsModel.range : ""
                readOnly: true
                font.pixelSize: root.labelSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Диапазон обнуления"
                font.pixelSize: root.labelSize
            }
            TextField {
                objectName: "tfSetZero"
                text: root.settingsModel ? root.settingsModel.zeroRange : ""
                readOnly: true
                font.pixelSize: root.labelSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Диапазон предустанова"
                font.pixelSize: root.labelSize
            }
            TextField {
                objectName: "tfPreSet"
                text: root.settingsModel ? root.settingsModel.presetRange : ""
                readOnly: true
                font.pixelSize: root.labelSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }
    }

    Item {
        id: aboutPage
        objectName: "itAbout"
        visible: root.page === 1
        y: root.pageTop
        width: root.scaleX
        height: root.scaleY - root.pageTop

        GridLayout {
            id: aboutGrid
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            columns: 2
            rowSpacing: 10
            columnSpacing: 10

            Text {
                text: "Серийный номер"
                font.pixelSize: root.labelSize
            }
            Text {
                objectName: "txtSerialNum"
                text: root.settingsModel ? root.settingsModel.serialNumber : ""
                textFormat: Text.PlainText
                font.pixelSize: root.labelSize
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Тип конвертора"
                font.pixelSize: root.labelSize
                Layout.alignment: Qt.AlignTop
            }
            Text {
                objectName: "txtType"
                text: root.settingsModel ? root.settingsModel.typeName : ""
                textFormat: Text.PlainText
                font.pixelSize: root.labelSize
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Дата изготовления"
                font.pixelSize: root.labelSize
            }
            Text {
                objectName: "txtData"
                text: root.settingsModel ? root.settingsModel.manufactured : ""
                textFormat: Text.PlainText
                font.pixelSize: root.labelSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                text: "Подключение:"
                font.pixelSize: root.labelSize
                Layout.alignment: Qt.AlignTop
            }
            Text {
                objectName: "txtConnect"
                text: root.settingsModel ? root.settingsModel.port : ""
                textFormat: Text.PlainText
                font.pixelSize: root.labelSize
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }

        Image {
            objectName: "imLogo"
            anchors.top: aboutGrid.bottom
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 20
            height: Math.min(parent.height - aboutGrid.height - 40, width * 0.3)
            fillMode: Image.PreserveAspectFit
            source: root.settingsModel && root.settingsModel.logo !== "" ? root.settingsModel.logo
                                                                         : "qrc:/logo.bmp"
        }
    }
}
