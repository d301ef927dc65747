import QtQuick 2.15

// A round activity lamp of the dial.
Rectangle {
    property string label: ""
    property bool dark: false
    property real diameter: 20
    property real labelSize: 6
    width: diameter
    height: diameter
    radius: diameter / 2
    border.color: "black"
    color: dark ? "black" : "lightyellow"
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: parent.label
        color: parent.dark ? "lightyellow" : "black"
        font.pixelSize: parent.labelSize
    }
}
