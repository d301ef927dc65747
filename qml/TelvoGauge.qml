import QtQuick 2.15
import QtQuick.Shapes 1.15
import QtQuick.Window 2.15
import Telvo.Digits 1.0

// Dial gauge: 103 static marks and labels, the digits, and a needle that is only rotated on a
// value change (nothing static is repainted per value).
Item {
    id: gauge
    objectName: "telvoGauge"

    property InputIndicator input: null

    property real telvoGaugevalue: input ? input.mess : 0
    property real outerRadius: height / 2
    property real xCenter: outerRadius
    property real yCenter: outerRadius
    property real tickmarkInset: 0.04 * outerRadius
    property real needleLength: outerRadius - 1.25 * tickmarkInset
    property real needleTipWidth: 0.01 * outerRadius
    property real needleBaseWidth: 0.06 * outerRadius
    property real degGauge: 150
    property int sumGauge: 51
    property real lowLimitg: input ? input.lowLimit : -50
    property real highLimitg: input ? input.highLimit : 50
    property real unitPointg: input ? input.unitPoint : 5
    property bool blDetect1Enable: input ? input.blDetect1EnableInput : false
    property bool blDetect2Enable: input ? input.blDetect2EnableInput : false
    property bool blDetect1Work: input ? input.blDetect1WorkInput : false
    property bool blDetect2Work: input ? input.blDetect2WorkInput : false
    property bool blRect1Color: false
    property bool blRect2Color: false
    property string peekMeasText: " "
    property bool peekedData: false

    readonly property bool tolerance: input ? input.dopusk : true
    readonly property int accuracy: input ? input.accuracy : 1
    readonly property int accurDivision: input ? input.accurDivision : 0
    readonly property string messUnit: input ? input.messUnit : ""
    // Division value 0 never reaches here from the window, but guard the division anyway.
    readonly property real safeUnitPoint: unitPointg !== 0 ? unitPointg : 1
    readonly property real maxNeedleAngle: degGauge + degGauge / sumGauge
    readonly property real needleAngle: Math.max(-maxNeedleAngle, Math.min(maxNeedleAngle,
                                        telvoGaugevalue / safeUnitPoint * degGauge / sumGauge))

    readonly property int colorStatus: getColorStatus()
    readonly property color statusColor: ["black", "cyan", "tomato", "orange"][colorStatus]

    function toPixels(p) { return p * outerRadius }

    // The needle is turned only when its tip moves by a whole pixel or the value has
    // arrived, and not at all while the dial is hidden: every turn costs a rendered frame.
    readonly property real needleStepPixels: 1
    function turnNeedle() {
        if (!visible)
            return
        var arrived = !input || input.mess === input.mTranformFormulaReal
        var tipMove = Math.abs(needleAngle - needleRotation.angle) * Math.PI / 180 * needleLength
        if (arrived || tipMove >= needleStepPixels)
            needleRotation.angle = needleAngle
    }
    onNeedleAngleChanged: turnNeedle()
    onVisibleChanged: {
        if (!visible)
            return
        needleRotation.angle = needleAngle
        if (dialStale)
            renewDial()
    }
    Component.onCompleted: {
        needleRotation.angle = needleAngle
        dialChanged()
    }

    readonly property bool noLink: input ? input.noLinkText !== "" : false

    function getColorStatus() {
        if (!input || input.noLinkText !== "")
            return 0
        if (input.blOverRange1 || input.blOverRange2)
            return 1
        if (!input.dopusk)
            return 0
        var m = input.mess
        if (m >= input.highLimit || m <= input.lowLimit)
            return 2
        if (m >= input.highLimit - input.priemka || m <= input.lowLimit + input.priemka)
            return 3
        return 0
    }

    function getColorMessText() {
        switch (getColorStatus()) {
        case 1: return "cyan"
        case 2: return "tomato"
        case 3: return "orange"
        default: return "black"
        }
    }

    function exorbitantFilter(text) {
        if (getColorStatus() === 1) {
            var v = Number(text)
            if (v > 0)
                return "+^^^"
            if (v < 0)
                return "-vvv"
        }
        return text
    }

    function getColorMark(position) {
        if (tolerance && (position > highLimitg || position < lowLimitg))
            return "tomato"
        return "black"
    }

    function round10(value, n) {
        var p = n >= 1 ? Math.pow(10, n) : 1
        // Past 2^53 a double has no fraction left to round, and scaling back would only add
        // binary error (1e21 would print as 999999999999999900000).
        var v = Math.abs(value * p) >= 9007199254740992 ? value : Math.round(value * p) / p
        var s = v.toString()
        // A value below 1e-6 would read "5e-7" and then get its zeros after the exponent.
        if (n > 0 && s.indexOf("e-") >= 0)
            return v.toFixed(n)
        if (n > 0) {
            var dot = s.lastIndexOf(".")
            if (dot >= 0) {
                while (s.length - dot - 1 < n)
                    s += "0"
            } else {
                s += "."
                for (var i = 0; i < n; ++i)
                    s += "0"
            }
        }
        return s
    }

    // The static dial is shown as a picture of itself, taken again after each change of what
    // it shows (once the dial is visible): while the picture is current the items are hidden,
    // so that the renderer neither walks nor draws them on each frame of the needle.
    property bool dialStale: false
    property int dialShot: 0
    function renewDial() {
        dialStale = false
        var shot = ++dialShot
        dialPicture.current = false
        if (!windowShown) {
            dialStale = true
            return
        }
        var dpr = Screen.devicePixelRatio
        // Until the picture is there (or while it cannot be taken: no window shown yet) the
        // items show themselves.
        var taken = staticDial.grabToImage(function (result) {
            if (shot !== dialShot)
                return
            dialPicture.shot = shot
            dialPicture.source = result.url
            dialPicture.showIfLoaded()
        }, Qt.size(Math.ceil(width * dpr), Math.ceil(height * dpr)))
        if (!taken)
            dialStale = true
    }
    function dialChanged() {
        if (dialStale)
            return
        dialStale = true
        dialPicture.current = false
        if (visible)
            Qt.callLater(renewDial)
    }
    onColorStatusChanged: dialChanged()
    onToleranceChanged: dialChanged()
    onLowLimitgChanged: dialChanged()
    onHighLimitgChanged: dialChanged()
    onUnitPointgChanged: dialChanged()
    onAccurDivisionChanged: dialChanged()
    onMessUnitChanged: dialChanged()
    onWidthChanged: dialChanged()
    onHeightChanged: dialChanged()
    readonly property bool windowShown: Window.visibility !== Window.Hidden
    onWindowShownChanged: {
        if (windowShown && dialStale && visible)
            Qt.callLater(renewDial)
    }

    Image {
        id: dialPicture
        objectName: "dialPicture"
        property bool current: false
        property int shot: 0
        function showIfLoaded() {
            if (status === Image.Ready && shot === gauge.dialShot && !gauge.dialStale)
                current = true
        }
        visible: current
        // whole pixels, as taken: copied, not scaled
        width: Math.ceil(gauge.width)
        height: Math.ceil(gauge.height)
        cache: false
        smooth: false
        onStatusChanged: showIfLoaded()
    }

    // Background, marks and labels change only with the limits, division or status.
    Item {
        id: staticDial
        objectName: "staticDial"
        anchors.fill: parent
        visible: !dialPicture.current

        Rectangle {
            id: background
            anchors.fill: parent
            radius: width / 2
            color: gauge.colorStatus === 0 ? "seashell" : "lightyellow"
        }

        Item {
            id: marks
            anchors.fill: parent
            Repeater {
                model: 103
                Marker {
                    readonly property int k: index - 51
                    anchors.fill: parent
                    centerX: gauge.xCenter
                    centerY: gauge.yCenter
                    radiusDial: gauge.outerRadius - gauge.tickmarkInset
                    angleMark: k * gauge.degGauge / gauge.sumGauge
                    lengthMark: 0.07 * gauge.outerRadius
                                * (k % 10 === 0 ? 1.666667 : (k % 5 === 0 ? 1.333333 : 1))
                    thicknessMark: 0.01 * gauge.outerRadius
                    colorMark: gauge.tolerance && (k > gauge.highLimitg / gauge.safeUnitPoint
                                                   || k < gauge.lowLimitg / gauge.safeUnitPoint)
                               ? "tomato" : "black"
                }
            }
        }

        // Scale labels: k, distance from the side, distance below (+) or above (-) the centre.
        Repeater {
            id: scaleLabels
            model: [[-50, 0.6, 0.55], [-40, 0.3, 0.3], [-30, 0.2, 0], [-20, 0.3, -0.35], [-10, 0.6, -0.6],
                    [10, 0.6, -0.6], [20, 0.3, -0.35], [30, 0.2, 0], [40, 0.3, 0.3], [50, 0.6, 0.55]]
            Text {
                textFormat: Text.PlainText
                readonly property real k: modelData[0]
                readonly property real value: k * gauge.unitPointg
                text: gauge.round10(value, gauge.accurDivision > 0 ? gauge.accurDivision - 1 : 0)
                color: gauge.getColorMark(value)
                font.pixelSize: Math.max(6, 0.1 * gauge.outerRadius)
                x: k < 0 ? modelData[1] * gauge.outerRadius
                         : gauge.width - modelData[1] * gauge.outerRadius - width
                y: gauge.yCenter + modelData[2] * gauge.outerRadius - height / 2
            }
        }
        Text {
            text: "0"
            font.pixelSize: Math.max(6, 0.1 * gauge.outerRadius)
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0.2 * gauge.outerRadius
        }

        Text {
            id: divisionText
            objectName: "txDivision"
            textFormat: Text.PlainText
            text: gauge.round10(gauge.unitPointg, gauge.accurDivision)
                  + (gauge.messUnit === "" ? "" : " " + gauge.messUnit)
            font.pixelSize: Math.max(1, 0.09 * gauge.outerRadius)
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0.3 * gauge.height - height / 2
        }

    }

    // The digits keep clear of the scale labels: centred between the inner edges of the +-40
    // labels, and high enough to pass above the +-50 ones.
    readonly property real digitsRoom: {
        var left = scaleLabels.count === 10 ? scaleLabels.itemAt(1) : null
        var right = scaleLabels.count === 10 ? scaleLabels.itemAt(8) : null
        if (!left || !right)
            return outerRadius
        var half = Math.min(xCenter - left.x - left.width, right.x - xCenter)
        return Math.max(0, 2 * half - 0.1 * outerRadius)
    }

    Text {
        id: peekMeas
        objectName: "peekMeas"
        textFormat: Text.PlainText
        color: "black"
        opacity: 0
        // Legible at the smallest window; a range record takes more than one line.
        font.pixelSize: Math.max(12, 0.04 * gauge.outerRadius)
        width: 1.6 * gauge.outerRadius
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: messText.top
        NumberAnimation on opacity {
            id: peekFade
            running: false
            from: 1
            to: 0
            duration: 500
        }
    }
    onPeekedDataChanged: {
        if (!peekedData)
            return
        peekMeas.text = peekMeasText
        peekFade.restart()
        peekedData = false
    }

    // Drawn from cached character pictures, vertically centred in its box.
    GlyphDigits {
        id: messText
        objectName: "messText"
        // not evaluated per animation frame while the digits-only view hides the dial
        visible: !gauge.noLink
        text: gauge.visible ? gauge.exorbitantFilter(gauge.round10(gauge.telvoGaugevalue,
                                                                    gauge.accuracy)) : ""
        color: gauge.statusColor
        horizontalAlignment: GlyphDigits.AlignRight
        width: gauge.digitsRoom
        height: 0.36 * gauge.outerRadius
        anchors.horizontalCenter: parent.horizontalCenter
        y: gauge.yCenter + 0.2 * gauge.outerRadius
        // A long text (-0.0002953) is drawn smaller rather than cut at the window's edge.
        font.pixelSize: Math.max(1, 0.3 * gauge.outerRadius)
        minimumPixelSize: 6
    }
    Text {
        objectName: "txNoLink"
        textFormat: Text.PlainText
        visible: gauge.noLink
        text: input ? input.noLinkText : ""
        color: "dimgray"
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        // Between the scale labels of the lower half.
        width: 0.9 * gauge.outerRadius
        anchors.horizontalCenter: parent.horizontalCenter
        y: gauge.yCenter + 0.12 * gauge.outerRadius
        font.pixelSize: Math.max(1, 0.1 * gauge.outerRadius)
    }

    // The needle's polygon in its own frame; the centre of the dial is at (b/2, L).
    Shape {
        id: needle
        objectName: "needle"
        // A lost channel has no value to point at.
        visible: !gauge.noLink
        readonly property real b: gauge.needleBaseWidth
        readonly property real t: gauge.needleTipWidth
        readonly property real len: gauge.needleLength
        x: gauge.xCenter - b / 2
        y: gauge.yCenter - len
        width: b
        height: len + b / 2
        opacity: 0.9
        transform: Rotation {
            id: needleRotation
            origin.x: needle.b / 2
            origin.y: needle.len
        }
        ShapePath {
            strokeWidth: -1
            fillColor: "black"
            startX: needle.b / 2; startY: needle.len + needle.b / 2
            PathLine { x: 0; y: needle.len }
            PathLine { x: needle.b / 2 - needle.t / 2; y: 0 }
            PathLine { x: needle.b / 2 + needle.t / 2; y: 0 }
            PathLine { x: needle.b; y: needle.len }
            PathLine { x: needle.b / 2; y: needle.len + needle.b / 2 }
        }
    }

    Row {
        id: lamps
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Math.max(6, 0.1 * gauge.outerRadius)
        GaugeLamp {
            objectName: "lamp1"
            label: "1"
            dark: gauge.blRect1Color
            diameter: Math.max(20, 0.1 * gauge.outerRadius)
            labelSize: Math.max(6, 0.07 * gauge.outerRadius)
            visible: gauge.blDetect1Enable
        }
        Text {
            text: "  "
            font.pixelSize: Math.max(6, 0.07 * gauge.outerRadius)
            visible: gauge.blDetect1Enable && gauge.blDetect2Enable
        }
        GaugeLamp {
            objectName: "lamp2"
            label: "2"
            dark: gauge.blRect2Color
            diameter: Math.max(20, 0.1 * gauge.outerRadius)
            labelSize: Math.max(6, 0.07 * gauge.outerRadius)
            visible: gauge.blDetect2Enable
        }
    }

    // The window raises the activity flags every 100 ms while a sensor delivers; a lamp
    // flips only when its flag was raised since the last tick, so it freezes otherwise.
    Timer {
        objectName: "timerLamp"
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            if (!gauge.input)
                return
            // a hidden lamp that changed would still cost the window a frame
            if (gauge.input.blDetect1WorkInput) {
                if (gauge.visible)
                    gauge.blRect1Color = !gauge.blRect1Color
                gauge.input.blDetect1WorkInput = false
            }
            if (gauge.input.blDetect2WorkInput) {
                if (gauge.visible)
                    gauge.blRect2Color = !gauge.blRect2Color
                gauge.input.blDetect2WorkInput = false
            }
        }
    }
}
