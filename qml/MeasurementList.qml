import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The indicator's measurement table, newest first, with the count and deletion of the last
// or the selected measurement after a confirmation. A confirmed deletion is only asked for
// (deleteRequested): the window marks it in the journal first and then calls removeRow(), or
// refuse() with the reason.
Item {
    id: list

    property var model: null            // the scene's lmMeasData
    property var process: null          // the ProcessData of the table: number formatting
    property int accuracy: 1
    property bool rangeMode: false
    property bool tolerance: false
    property real lowLimit: -50
    property real highLimit: 50
    property int fontSize: 13

    // Table row of the selected measurement, -1 for none.
    property int selectedRow: -1
    readonly property int count: model ? model.count : 0
    property string problem: ""

    // jid: the element's journal id, 0 when it has none.
    signal deleteRequested(int row, real jid)

    onCountChanged: {
        if (selectedRow >= count)
            selectedRow = -1
    }

    function fmt(v) { return process ? process.format(v, accuracy) : String(v) }

    // In/out of tolerance by the rule the journal keeps (range mode: the spread against its
    // own bound and, where switched on, min and max against the limits).
    function verdictOf(v, min, max) {
        if (!tolerance || !process)
            return ""
        return process.verdict(v, rangeMode ? min : NaN, rangeMode ? max : NaN)
    }

    function valueText(meas, min, max, deviation) {
        if (rangeMode)
            return fmt(min) + " / " + fmt(max) + " / Δ " + fmt(deviation)
        return fmt(meas)
    }

    function timeOf(t) { return t ? Qt.formatDateTime(t, "dd.MM.yy hh:mm:ss") : "" }

    function rowText(row) {
        var e = model.get(row)
        return valueText(e.meas, e.min, e.max, e.deviation)
    }

    function askDelete(row) {
        if (row < 0 || row >= count)
            return
        problem = ""
        confirm.row = row
        confirm.open()
    }

    function jidOf(row) {
        var e = model.get(row)
        return e.jid === undefined ? 0 : Number(e.jid)
    }

    // Takes the element out of the table once its deletion is kept; jid guards against a
    // table that changed in between.
    function removeRow(row, jid) {
        if (row < 0 || row >= count || jidOf(row) !== jid)
            return false
        model.remove(row)
        selectedRow = -1
        problem = ""
        return true
    }

    function refuse(text) { problem = text }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Label {
                objectName: "txMeasCount"
                textFormat: Text.PlainText
                text: "Замеров: " + list.count
                font.pixelSize: list.fontSize
                font.bold: true
                Layout.fillWidth: true
            }
            Button {
                objectName: "btDeleteLast"
                text: "Удалить последний"
                font.pixelSize: list.fontSize - 1
                font.capitalization: Font.MixedCase
                enabled: list.count > 0
                visible: list.selectedRow < 0
                onClicked: list.askDelete(list.count - 1)
            }
            Button {
                objectName: "btDeleteSelected"
                text: "Удалить выбранный"
                font.pixelSize: list.fontSize - 1
                font.capitalization: Font.MixedCase
                visible: list.selectedRow >= 0
                onClicked: list.askDelete(list.selectedRow)
            }
        }

        Label {
            objectName: "txDeleteProblem"
            textFormat: Text.PlainText
            visible: list.problem !== ""
            text: list.problem
            color: "tomato"
            wrapMode: Text.WordWrap
            font.pixelSize: list.fontSize - 1
            Layout.fillWidth: true
            Layout.leftMargin: 4
        }

        // Newest first without reading elements back: the view lays the table out from the
        // bottom up, and is only as tall as its rows so that they start at the top.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: view
                objectName: "lvMeasurements"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: Math.min(parent.height, contentHeight)
                clip: true
                verticalLayoutDirection: ListView.BottomToTop
                // Out of sight it holds no model: a view without height would build a
                // delegate for every element of a long table.
                model: list.visible ? list.model : null
                onModelChanged: showNewest()
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // Shows the newest rows until the operator scrolls back.
                property bool followNewest: true
                function showNewest() {
                    if (followNewest && count > 0)
                        Qt.callLater(positionViewAtEnd) // once the new size is laid out
                }
                onMovementEnded: followNewest = indexAt(width / 2, contentY + 2) === count - 1
                onCountChanged: showNewest()
                onHeightChanged: showNewest()
                Component.onCompleted: showNewest()
                delegate: Rectangle {
                    readonly property int row: index
                    readonly property real figure: list.rangeMode ? model.deviation : model.meas
                    readonly property string verdictText: (list.process ? list.process.revision : 0),
                        list.verdictOf(figure, model.min, model.max)
                    width: view.width
                    height: Math.round(list.fontSize * 1.9)
                    color: row === list.selectedRow
                           ? "#cfe3ff" : ((list.count - 1 - row) % 2 ? "#f4f4f4" : "white")
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 8
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            text: row + 1
                            font.pixelSize: list.fontSize
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: list.fontSize * 3.2
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: list.timeOf(model.time)
                            visible: text !== "" && view.width > 300
                            font.pixelSize: list.fontSize - 1
                            color: "#505050"
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: list.valueText(model.meas, model.min, model.max, model.deviation)
                            font.pixelSize: list.fontSize
                            font.bold: true
                            horizontalAlignment: Text.AlignRight
                            Layout.fillWidth: true
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: verdictText
                            visible: list.tolerance
                            font.pixelSize: list.fontSize - 1
                            color: verdictText === "в допуске" ? "darkgreen" : "tomato"
                            Layout.preferredWidth: list.fontSize * 6.5
                            horizontalAlignment: Text.AlignRight
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: list.selectedRow = list.selectedRow === row ? -1 : row
                    }
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "dlgDeleteMeasurement"
        property int row: -1
        modal: true
        anchors.centerIn: parent
        width: Math.min(list.width - 16, 360)
        title: "Удаление замера"
        // Plain: the style's shadowed face is not drawn by the software renderer.
        background: Rectangle {
            color: "white"
            border.color: "#808080"
            radius: 2
        }
        // The label itself is the content, so that the dialog is as tall as its wrapped text.
        contentItem: Label {
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: list.fontSize
            text: confirm.row >= 0 && confirm.row < list.count
                  ? "Удалить замер № " + (confirm.row + 1) + " (" + list.rowText(confirm.row)
                    + ")?\nВ журнале он останется помеченным как удалённый."
                  : ""
        }
        footer: DialogButtonBox {
            Button {
                objectName: "btConfirmDelete"
                text: "Удалить"
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "btCancelDelete"
                text: "Отмена"
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: list.deleteRequested(row, list.jidOf(row))
    }
}
