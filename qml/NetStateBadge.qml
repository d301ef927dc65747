import QtQuick 2.7

// The station's link to the plant's broker, at the right of the title bar; hidden while
// publishing is off (empty text).
Text {
    property bool good: false

    objectName: "textNetState"
    textFormat: Text.PlainText
    visible: text !== ""
    color: good ? "white" : "#3a0000"
    font.bold: !good
    fontSizeMode: Text.Fit
    minimumPixelSize: 6
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignRight
}
