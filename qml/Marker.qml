import QtQuick 2.15

// One tick mark of the dial: a thin rectangle on a radius, inside the rim.
Item {
    id: marker
    property real centerX: 0
    property real centerY: 0
    property real radiusDial: 0
    property real lengthMark: 10
    property real thicknessMark: 1
    property color colorMark: "black"
    property real angleMark: 0
    property bool visibleMark: true

    readonly property real angleRad: (angleMark - 90) * Math.PI / 180

    Rectangle {
        antialiasing: true
        visible: marker.visibleMark
        color: marker.colorMark
        width: marker.lengthMark
        height: marker.thicknessMark
        x: marker.centerX + marker.radiusDial * Math.cos(marker.angleRad)
           - (marker.angleMark - 90 >= -90 ? marker.lengthMark : 0)
        y: marker.centerY + marker.radiusDial * Math.sin(marker.angleRad) - marker.thicknessMark / 2
        transform: Rotation {
            origin.x: marker.angleMark >= 0 ? marker.lengthMark : 0
            origin.y: marker.thicknessMark / 2
            angle: marker.angleMark >= 0 ? marker.angleMark - 90 : marker.angleMark + 90
        }
    }
}
