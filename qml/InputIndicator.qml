import QtQuick 2.15

// Bridge between the indicator window and its scene: the window writes these properties by
// name, the scene binds to them. The declaration order is part of that interface.
Item {
    id: bridge
    objectName: "inputIndicator"
    visible: false

    property real mess: 0
    property int accuracy: 1
    property real lowLimit: -50
    property real highLimit: 50
    property real unitPoint: 5
    // No unit until a sensor or the operator gives one: an unbound dial shows none.
    property string messUnit: ""
    property int accurDivision: 0
    property int transGauge: -1
    property string messUnitDetect: ""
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
    // "нет связи с датчиком ..." while a bound channel is lost: the digits show it instead of
    // a value, without a tolerance colour.
    property string noLinkText: ""
    // Range mode: the spread's upper bound (NaN: highLimit) and whether min and max are judged
    // against the limits as well; from the settings file.
    property real spreadLimit: NaN
    property bool rangeCheckPositions: false
    // Cpm's target (NaN: mid-tolerance) and how the process chart is drawn and judged: subgroup
    // size (1: I-MR), X-bar-S rather than X-bar-R, the rules in force (bits of rules 1-8).
    property real nominal: NaN
    property int subgroupSize: 1
    property bool subgroupS: false
    // Subgroups are the presses of record-in-all rather than consecutive values.
    property bool subgroupPresses: false
    property int chartRules: 15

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
        messAnimation.follow(mTranformFormulaReal)
    }

    // mess approaches a new value in 200 ms with in-out quadratic easing, as a number animation
    // would, but stepped when a result arrives (every 50 ms) instead of every display frame, so
    // that a window renders at most once per result; the timer only finishes the way once
    // results stop changing.
    Timer {
        id: messAnimation
        objectName: "messAnimation"
        readonly property int duration: 200
        readonly property int step: 50
        property real from: 0
        property real to: 0
        property double started: 0
        property bool moving: false
        repeat: false

        function valueAt(now) {
            var f = (now - started) / duration
            if (f >= 1)
                return to
            var e = f < 0.5 ? 2 * f * f : 1 - 2 * (1 - f) * (1 - f)
            return from + (to - from) * e
        }
        function follow(target) {
            var now = Date.now()
            if (moving)
                bridge.mess = valueAt(now)
            from = bridge.mess
            to = target
            started = now
            moving = true
            // a little over a result period: while results come, they take the steps
            interval = step + 10
            restart()
        }
        onTriggered: {
            var now = Date.now()
            var left = duration - (now - started)
            bridge.mess = valueAt(now)
            if (left <= 0) {
                moving = false
                return
            }
            // the last step lands at the end of the 200 ms
            interval = Math.max(1, Math.min(step, left))
            start()
        }
    }
    onTransGaugeChanged: {
        messUnit = unitText(transGauge)
        sigChangeTransGauge()
    }
    onMessUnitDetectChanged: messUnit = unitText(transGauge)
}
