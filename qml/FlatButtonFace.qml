import QtQuick 2.15

// A plain button face. The style's raised face draws through an offscreen layer on every
// frame and is not drawn at all by the software renderer; this one costs a rectangle.
Rectangle {
    property Item control: parent
    implicitWidth: 40
    implicitHeight: 32
    radius: 2
    color: !control.enabled ? "#ebebeb"
                            : control.down ? "#bdbdbd" : control.hovered ? "#d5d5d5" : "#e0e0e0"
    border.color: "#c8c8c8"
    border.width: 1
}
