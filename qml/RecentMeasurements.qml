import QtQuick 2.15

// The last few measurements under the reading: time, value and verdict, newest first and
// highlighted. Bound to the window's RecentMeasurements model; rows follow the window's size.
Item {
    id: strip

    property var model: null
    property var formatValue: function (v) { return String(v) }
    // How many rows are shown, as room allows: never so many that the reading is hidden.
    property int rows: 3
    property real rowHeight: 16
    readonly property int count: model ? model.count : 0

    height: count > 0 ? Math.min(count, rows) * rowHeight + 4 : 0
    visible: count > 0

    Column {
        anchors.fill: parent
        anchors.topMargin: 2
        Repeater {
            model: strip.model
            Rectangle {
                objectName: "recentRow"
                visible: index < strip.rows
                width: strip.width
                height: visible ? strip.rowHeight : 0
                color: model.newest ? "#fff3c4" : "transparent"
                border.color: model.newest ? "#e0b000" : "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: strip.rowHeight * 0.8
                    Text {
                        objectName: "recentTime"
                        textFormat: Text.PlainText
                        text: model.time
                        color: "#555555"
                        font.pixelSize: strip.rowHeight * 0.7
                    }
                    Text {
                        objectName: "recentValue"
                        textFormat: Text.PlainText
                        text: (model.range ? "Δ " : "") + strip.formatValue(model.value)
                        font.bold: model.newest
                        font.pixelSize: strip.rowHeight * 0.75
                    }
                    Text {
                        objectName: "recentVerdict"
                        textFormat: Text.PlainText
                        text: model.verdict === "in" ? "в допуске"
                                                     : model.verdict === "out" ? "вне допуска" : ""
                        color: model.verdict === "in" ? "darkgreen" : "tomato"
                        font.pixelSize: strip.rowHeight * 0.7
                    }
                }
            }
        }
    }
}
