import QtQuick 2.15

// One line across the top of the indicator about keeping its measurements: a journal that
// does not work (a warning, kept while it lasts) or rows brought back from it. A click
// asks to hide it.
Rectangle {
    id: line
    property string text: ""
    property bool warning: false
    property real fontSize: 12
    signal dismissed()

    visible: text !== ""
    height: visible ? label.implicitHeight + 8 : 0
    color: warning ? "#fff1d6" : "#e6f0fa"
    border.color: warning ? "tomato" : "steelblue"
    border.width: 1

    Text {
        id: label
        objectName: "statusLineText"
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.margins: 4
        text: line.text
        color: line.warning ? "#a01010" : "black"
        font.pixelSize: line.fontSize
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
    MouseArea {
        anchors.fill: parent
        onClicked: line.dismissed()
    }
}
