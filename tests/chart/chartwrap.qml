import QtQuick 2.15

// The chart as the indicator scene hosts it: a bridge with the value and the chart's zero
// shift, and a root with the zeroed state.
Item {
    id: host
    objectName: "host"
    width: 640
    height: 420
    property bool setZero: false

    Item {
        id: bridge
        objectName: "bridge"
        property real mess: 0
        property real zeroShift: 0
    }

    StatChart {
        objectName: "statChart"
        anchors.fill: parent
        input: bridge
        host: host
        inputDataChart: bridge.mess + bridge.zeroShift
    }
}
