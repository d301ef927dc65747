import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Settings, calibration table and identity of a sensor with a calibration table. The window
// fills its model once and afterwards writes only the live count into it.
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

    // 0 settings, 1 calibration, 2 about the sensor.
    property int page: 0
    readonly property real tabHeight: scaleY / 15 - 1
    readonly property real pageTop: scaleY / 15
    readonly property int labelSize: 13

    signal saveUserName()

    function cell(list, row) {
        return row < list.length ? list[row] : ""
    }
    // A calibration point the sensor does not use is shown greyed.
    function unused(row) {
        return settingsModel !== null && !(settingsModel.pointMask & (1 << row))
    }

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

    // A row of the calibration table: the point's label, its value and its count.
    component PointRow: Item {
        property int row: 0
        property string label
        property string valueName
        property string countName
        y: calibrationPage.headerHeight + row * calibrationPage.rowHeight
        width: calibrationPage.width
        height: calibrationPage.rowHeight

        Rectangle {
            anchors.fill: parent
            color: row % 2 === 0 ? "#f2f7f7" : "transparent"
        }
        Text {
            textFormat: Text.PlainText
            x: 4
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: label
            font.pixelSize: 13
        }
        Text {
            objectName: valueName
            textFormat: Text.PlainText
            text: root.cell(root.settingsModel ? root.settingsModel.values : [], row)
            color: root.unused(row) ? "grey" : "black"
            x: parent.width * 0.15
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
        }
        Text {
            objectName: countName
            textFormat: Text.PlainText
            text: root.cell(root.settingsModel ? root.settingsModel.counts : [], row)
            color: root.unused(row) ? "grey" : "black"
            x: parent.width * 0.5
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
        }
    }

    Row {
        x: 1
        y: 0
        spacing: 2
        PageButton {
            objectName: "btSettings"
            width: root.scaleX / 3 - 2
            page: 0
            label: "Установки"
        }
        PageButton {
            objectName: "btCalibration"
            width: root.scaleX / 3 - 2
            page: 1
            label: "Калибровка"
        }
        PageButton {
            objectName: "btAbout"
            width: root.scaleX / 3 - 2
            page: 2
            label: "О датчике"
        }
    }

    // Settings page.
    Item {
        id: settingsPage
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
                text: "Наименование"
                font.pixelSize: root.labelSize
            }
            TextField {
                objectName: "tfName"
                font.pixelSize: 11
                selectByMouse: true
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Item {
                width: 1
                height: 1
            }
            // Drawn by hand: the style's raised background needs layers, which the software
            // renderer does not draw.
            Button {
                id: btWriteName
                objectName: "btWriteName"
                text: "Записать имя датчика"
                font.pixelSize: 11
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: Math.max(root.tabHeight, 34)
                topInset: 0
                bottomInset: 0
                leftInset: 0
                rightInset: 0
                padding: 2
                onClicked: root.saveUserName()
                // Two lines when the window is too narrow for one.
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: btWriteName.text
                    font: btWriteName.font
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    color: "black"
                }
                background: Rectangle {
                    color: btWriteName.down ? "#b5e7e7" : "#e7e7e7"
                    border.color: "#a0b4b4"
                    radius: 2
                }
            }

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
                objectName: "tTxtCP"
                textFormat: Text.PlainText
                text: "Число измерительных\nпериодов"
                font.pixelSize: root.labelSize
                visible: false
            }
            TextField {
                objectName: "tfCP"
                text: root.settingsModel ? root.settingsModel.periods : ""
                readOnly: true
                font.pixelSize: root.labelSize
                visible: false
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }

            Text {
                objectName: "tTxtRange"
                textFormat: Text.PlainText
                text: "Диапазон измерения"
                font.pixelSize: root.labelSize
                visible: false
            }
            TextField {
                objectName: "tfRange"
                text: root.settingsModel ? root.settingsModel.range : ""
                readOnly: true
                font.pixelSize: root.labelSize
                visible: false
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

            // A serial sensor has no bus address: the row is there only for bus sensors.
            Text {
                objectName: "tTxtModbusAddress"
                textFormat: Text.PlainText
                text: "Modbus адрес"
                font.pixelSize: root.labelSize
                visible: tModbusAddress.text !== ""
            }
            TextField {
                id: tModbusAddress
                objectName: "tModbusAddress"
                text: root.settingsModel ? root.settingsModel.modbusAddress : ""
                readOnly: true
                font.pixelSize: root.labelSize
                visible: text !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }
    }

    // Calibration page: 21 points from +10 down to -10, value and count of each.
    Item {
        id: calibrationPage
        objectName: "itCalibration"
        visible: root.page === 1
        y: root.pageTop
        width: root.scaleX
        height: root.scaleY - root.pageTop

        readonly property real headerHeight: height * 0.09
        readonly property real footerHeight: height * 0.07
        readonly property real rowHeight: (height - headerHeight - footerHeight) / 21

        Text {
            x: parent.width * 0.09
            height: calibrationPage.headerHeight
            verticalAlignment: Text.AlignVCenter
            text: "Калибровочная\n      точка"
            font.pixelSize: root.labelSize
            font.bold: true
        }
        Text {
            x: parent.width * 0.5
            height: calibrationPage.headerHeight
            verticalAlignment: Text.AlignVCenter
            text: "Отсчеты датчика"
            font.pixelSize: root.labelSize
            font.bold: true
        }

        PointRow { row: 0; label: "10"; valueName: "tfMP10"; countName: "tfP10" }
        PointRow { row: 1; label: " 9"; valueName: "tfMP9"; countName: "tfP9" }
        PointRow { row: 2; label: " 8"; valueName: "tfMP8"; countName: "tfP8" }
        PointRow { row: 3; label: " 7"; valueName: "tfMP7"; countName: "tfP7" }
        PointRow { row: 4; label: " 6"; valueName: "tfMP6"; countName: "tfP6" }
        PointRow { row: 5; label: " 5"; valueName: "tfMP5"; countName: "tfP5" }
        PointRow { row: 6; label: " 4"; valueName: "tfMP4"; countName: "tfP4" }
        PointRow { row: 7; label: " 3"; valueName: "tfMP3"; countName: "tfP3" }
        PointRow { row: 8; label: " 2"; valueName: "tfMP2"; countName: "tfP2" }
        PointRow { row: 9; label: " 1"; valueName: "tfMP1"; countName: "tfP1" }
        PointRow { row: 10; label: " 0"; valueName: "tfMZERO"; countName: "tfZERO" }
        PointRow { row: 11; label: "-1"; valueName: "tfMM1"; countName: "tfM1" }
        PointRow { row: 12; label: "-2"; valueName: "tfMM2"; countName: "tfM2" }
        PointRow { row: 13; label: "-3"; valueName: "tfMM3"; countName: "tfM3" }
        PointRow { row: 14; label: "-4"; valueName: "tfMM4"; countName: "tfM4" }
        PointRow { row: 15; label: "-5"; valueName: "tfMM5"; countName: "tfM5" }
        PointRow { row: 16; label: "-6"; valueName: "tfMM6"; countName: "tfM6" }
        PointRow { row: 17; label: "-7"; valueName: "tfMM7"; countName: "tfM7" }
        PointRow { row: 18; label: "-8"; valueName: "tfMM8"; countName: "tfM8" }
        PointRow { row: 19; label: "-9"; valueName: "tfMM9"; countName: "tfM9" }
        PointRow { row: 20; label: "-10"; valueName: "tfMM10"; countName: "tfM10" }

        Text {
            x: 4
            y: parent.height - calibrationPage.footerHeight
            height: calibrationPage.footerHeight
            verticalAlignment: Text.AlignVCenter
            text: "Текущие отсчеты"
            font.pixelSize: 14
            font.bold: true
        }
        Text {
            objectName: "txtCurrent"
            text: root.settingsModel ? root.settingsModel.currentCount : ""
            textFormat: Text.PlainText
            x: parent.width * 0.5
            y: parent.height - calibrationPage.footerHeight
            height: calibrationPage.footerHeight
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 14
        }
    }

    // About page: identity of the sensor and the maker's logo.
    Item {
        id: aboutPage
        objectName: "itAbout"
        visible: root.page === 2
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
