import QtQuick 2.15

// Bridge between the indicator window and its scene: the window writes these properties by
// name, the scene binds to them. The declaration order is part of that interface.
Item {
    id: bridge
    objectName: "inputIndicator"
    visible: false

    property real mess: 0
    Behavior on mess {
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }
    property int accuracy: 1
    property real lowLimit: -50
    property real highLimit: 50
    property real unitPoint: 5
    property string messUnit: "_____"
    property int accurDivision: 0
    property int transGauge: -1
    property string messUnitDetect: "_____"
    property real messReal: 0
    property real mTranformFormulaReal: 0
    property bool blDetect1EnableInput: false
    property bool blDetect2EnableInput: false
    property bool blDetect1WorkInput: true
    property bool blDetect2WorkInput: true
    property bool blOverRange1: false
    property bool blOverRange2: false
    property bool enableSetZero: true
    property real priemka: 0
    property real beforeSet: 0
    property bool dopusk: true
    property real zeroShift: 0

    signal sigChangeTransGauge()

    function unitText(code) {
        switch (code) {
        case 1: return "мм"
        case 2: return "inch"
        case 3: return "угл. сек."
        default: return messUnitDetect
        }
    }

    onMessRealChanged: {
        mTranformFormulaReal = messReal
        mess = mTranformFormulaReal
    }
    onTransGaugeChanged: {
        messUnit = unitText(transGauge)
        sigChangeTransGauge()
    }
    onMessUnitDetectChanged: messUnit = unitText(transGauge)
}
