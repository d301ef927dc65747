import QtQuick 2.15
import QtQuick.Window 2.15

// The naive dial the program is compared with: one Canvas holding the whole dial (background,
// 103 marks, labels, digits, needle), repainted on every result at 20 Hz. The reading moves
// as the simulated converters' do (a slow sine), so that the needle and the digits change.
Window {
    id: win
    visible: true
    width: 374
    height: 480
    title: "canvas dial"
    color: "white"

    property real value: 0
    property double started: Date.now()

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: {
            var t = (Date.now() - win.started) / 1000
            win.value = 40 * Math.sin(2 * Math.PI * 0.2 * t)
            dial.requestPaint()
        }
    }

    Canvas {
        id: dial
        width: Math.min(win.width, win.height - 100)
        height: width
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        renderStrategy: Canvas.Immediate
        onPaint: {
            var ctx = getContext("2d")
            var r = width / 2
            var unit = 5
            var deg = 150, sum = 51
            ctx.reset()
            ctx.fillStyle = "seashell"
            ctx.beginPath()
            ctx.arc(r, r, r, 0, 2 * Math.PI)
            ctx.fill()
            ctx.save()
            ctx.translate(r, r)
            for (var i = 0; i < 103; ++i) {
                var k = i - 51
                var len = 0.07 * r * (k % 10 === 0 ? 1.666667 : (k % 5 === 0 ? 1.333333 : 1))
                ctx.save()
                ctx.rotate(k * deg / sum * Math.PI / 180)
                ctx.fillStyle = Math.abs(k * unit) > 50 ? "tomato" : "black"
                ctx.fillRect(-0.005 * r, -(r - 0.04 * r), 0.01 * r, len)
                ctx.restore()
            }
            ctx.restore()
            ctx.fillStyle = "black"
            ctx.font = Math.round(0.1 * r) + "px sans-serif"
            ctx.textAlign = "center"
            var labels = [[-50, 0.6, 0.55], [-40, 0.3, 0.3], [-30, 0.2, 0], [-20, 0.3, -0.35],
                          [-10, 0.6, -0.6], [10, 0.6, -0.6], [20, 0.3, -0.35], [30, 0.2, 0],
                          [40, 0.3, 0.3], [50, 0.6, 0.55]]
            for (var j = 0; j < labels.length; ++j) {
                var l = labels[j]
                var x = l[0] < 0 ? l[1] * r : width - l[1] * r
                ctx.fillText(String(l[0] * unit), x, r + l[2] * r)
            }
            ctx.fillText("0", r, 0.3 * r)
            ctx.font = Math.round(0.3 * r) + "px sans-serif"
            ctx.textAlign = "right"
            ctx.fillText(win.value.toFixed(1), 1.4 * r, 1.45 * r)
            ctx.save()
            ctx.translate(r, r)
            var a = Math.max(-153, Math.min(153, win.value / unit * deg / sum))
            ctx.rotate(a * Math.PI / 180)
            ctx.globalAlpha = 0.9
            ctx.beginPath()
            ctx.moveTo(0, 0.03 * r)
            ctx.lineTo(-0.03 * r, 0)
            ctx.lineTo(-0.005 * r, -(r - 0.05 * r))
            ctx.lineTo(0.005 * r, -(r - 0.05 * r))
            ctx.lineTo(0.03 * r, 0)
            ctx.closePath()
            ctx.fill()
            ctx.restore()
        }
    }
}
