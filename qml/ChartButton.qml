import QtQuick 2.15
import QtQuick.Controls 2.15

// A square button of the chart's bottom row: an icon or a short text, with a tool tip while
// the mouse is over it.
Button {
    id: button
    property real size: 60
    property string source: ""
    property string tip: ""

    width: size
    height: size
    padding: 4
    topInset: 0
    bottomInset: 0
    font.capitalization: Font.MixedCase
    hoverEnabled: true

    PlainToolTip {
        visible: button.hovered && button.tip !== ""
        text: button.tip
        delay: 300
    }

    contentItem: Item {
        Image {
            anchors.fill: parent
            visible: button.source !== ""
            source: button.source
            fillMode: Image.PreserveAspectFit
            sourceSize.height: height
            opacity: button.enabled ? 1 : 0.4
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: button.source === ""
            text: button.text
            font.pixelSize: Math.max(10, button.size * 0.3)
            color: button.enabled ? "black" : "#909090"
        }
    }
}
