import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import Telvo.Chart 1.0
import Telvo.Digits 1.0
import "tabletext.js" as TableText

// Time chart of an indicator's result, recorded by hand or at a fixed interval. The points
// live in a C++ store and only the visible window is drawn, so the chart stays light with a
// million points.
Item {
    id: chart

    property bool blRun: false
    property bool blMode: false
    property int maxSizeMess: 100
    property int countMess: 0
    property int period_ms: 1000
    property int maxLenMess: 100000
    property real dbHiLimit: 30
    property real dbLoLimit: -30
    property real iGaugeUnit: 1
    property string strMessUnit: "Не определен"
    property real inputDataChart: 0
    property int inputDataCommand: 0
    property string textcsv: ""
    // Set by a window that writes the table straight from the store: the buttons then do
    // not build the text first.
    property bool streamExport: false
    property string txFormula: "Формула не задана"
    property real maxMess: -65535
    property real minMess: 65535
    property int countFlex: 10
    property int shiftSec: 0

    // Supplied by the indicator scene: decimals, tolerance control, the bridge (zero shift of
    // the chart values) and the scene root (its zeroed state).
    property int accuracy: 1
    property bool dopusk: true
    property var input: null
    property var host: null
    readonly property bool zeroed: host ? host.setZero : false

    signal sigClickedPrint()
    signal sigClickedSaveCSV()
    signal sigClickedSaveXLS()

    // Wheel steps smaller than a second add up instead of being lost.
    property real shiftExact: 0
    readonly property real buttonHeight: Math.max(24, Math.min(60, width / 8, height / 6))

    function repaint() { plot.refresh() }

    function clearModel() {
        lmDataChart.clear()
        countMess = 0
        maxMess = -65535
        minMess = 65535
        repaint()
    }

    function flexibleY() { return countMess > countFlex && maxMess - minMess > 10 }
    // The range of shiftSec: from now back to where the first point sits at the left edge.
    function getLim1() { return 0 }
    function getLim2() { return Math.max(0, plot.recordedSpan() - 0.95 * maxSizeMess) }

    function tableHeader() {
        var t = "Формула;" + TableText.field(txFormula) + "\n"
        t += "Режим;" + (blMode ? "Автоматический" : "Ручной") + "\n"
        t += "Единица измерения;" + TableText.field(strMessUnit) + "\n"
        t += "\n"
        t += "Произведено замеров;" + countMess + "\n"
        if (dopusk) {
            t += "Верхнее допустимое значение;" + String(dbHiLimit) + "\n"
            t += "Нижнее допустимое значение;" + String(dbLoLimit) + "\n"
        }
        t += "\n"
        t += "Время замера;Измеренное значение\n"
        return t
    }

    function fillTextCSV() {
        // The point lines are built in C++: a million of them in script would take seconds.
        textcsv = lmDataChart.tableText(tableHeader(), accuracy)
    }

    function wheelScroll(angle) {
        if (blRun || countMess === 0)
            return
        var s = shiftExact - angle * maxSizeMess / 1200
        shiftExact = Math.min(Math.max(s, getLim1()), getLim2())
        shiftSec = Math.round(shiftExact)
    }

    function recordPoint() {
        if (blRun || !blMode) {
            // A point is kept as the decimal the chart's digits show.
            var v = Decimals.shown(inputDataChart, accuracy)
            lmDataChart.append(v)
            countMess = countMess + 1
            if (v > maxMess)
                maxMess = v
            if (v < minMess)
                minMess = v
            if (blMode && countMess >= Math.round(maxLenMess / period_ms))
                blRun = false
        }
        repaint()
    }

    onInputDataCommandChanged: {
        if (inputDataCommand !== 1)
            return
        recordPoint()
        inputDataCommand = 0
    }

    onBlRunChanged: {
        shiftSec = 0
        shiftExact = 0
        repaint()
    }
    onShiftSecChanged: {
        if (Math.round(shiftExact) !== shiftSec)
            shiftExact = shiftSec
    }
    onPeriod_msChanged: {
        if (timerAuto.running)
            timerAuto.restart()
        repaint()
    }
    onMaxSizeMessChanged: repaint()

    ChartStore {
        id: lmDataChart
        objectName: "lmDataChart"
    }

    Timer {
        id: timerAuto
        objectName: "timerAuto"
        interval: chart.period_ms
        repeat: true
        running: chart.blRun && chart.blMode
        onTriggered: chart.inputDataCommand = 1
    }

    Timer {
        id: timerRepaint
        objectName: "timerRepaint"
        interval: 100
        repeat: true
        running: chart.blRun && !chart.blMode
        onTriggered: chart.repaint()
    }

    ChartPlot {
        id: plot
        objectName: "chartPlot"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: buttonRow.top
        store: lmDataChart
        running: chart.blRun
        maxSizeMess: chart.maxSizeMess
        shiftSec: chart.shiftSec
        iGaugeUnit: chart.iGaugeUnit
        maxMess: chart.maxMess
        minMess: chart.minMess
        countFlex: chart.countFlex
        dbHiLimit: chart.dbHiLimit
        dbLoLimit: chart.dbLoLimit
        dopusk: chart.dopusk
        accuracy: chart.accuracy
        strMessUnit: chart.strMessUnit

        MouseArea {
            objectName: "chartWheel"
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: {
                chart.wheelScroll(wheel.angleDelta.y)
                wheel.accepted = true
            }
        }
    }

    Item {
        id: buttonRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: chart.buttonHeight
        Material.background: "#e4e4e4"

        ChartButton {
            objectName: "btStartStop"
            x: 0
            size: chart.buttonHeight
            source: chart.blRun ? "qrc:/PauseNormal.png" : "qrc:/Play-1-Pressed-icon.png"
            tip: chart.blRun ? "Остановить построение графика" : "Начать построение графика"
            onClicked: chart.blRun = !chart.blRun
        }
        ChartButton {
            objectName: "btCapture"
            x: chart.buttonHeight
            size: chart.buttonHeight
            visible: chart.blRun && !chart.blMode
            source: "qrc:/gnome-dev-disc-dvdr-plus.png"
            tip: "Внести текущее показание"
            onClicked: chart.inputDataCommand = 1
        }

        ChartButton {
            id: btZoomIn
            objectName: "btZoomIn"
            size: chart.buttonHeight
            width: size / 2
            x: parent.width - width
            text: ">"
            tip: "Увеличить график"
            onClicked: chart.maxSizeMess = Math.min(250, Math.round(chart.maxSizeMess * 1.25))
        }
        ChartButton {
            id: btZoomOut
            objectName: "btZoomOut"
            size: chart.buttonHeight
            width: size / 2
            x: btZoomIn.x - width
            text: "<"
            tip: "Уменьшить график"
            onClicked: chart.maxSizeMess = Math.max(5, Math.round(chart.maxSizeMess * 0.75))
        }
        ChartButton {
            id: btSaveCSV
            objectName: "btSaveCSV"
            size: chart.buttonHeight
            x: btZoomOut.x - width
            source: "qrc:/ext_csv_filetype_icon_176252.png"
            tip: "Сохранить CSV"
            onClicked: {
                if (!chart.streamExport)
                    chart.fillTextCSV()
                chart.sigClickedSaveCSV()
            }
        }
        ChartButton {
            id: btSaveXLS
            objectName: "btSaveXLS"
            size: chart.buttonHeight
            x: btSaveCSV.x - width
            source: "qrc:/ext_xlsx_icon_176245.png"
            tip: "Сохранить XLSX"
            onClicked: {
                if (!chart.streamExport)
                    chart.fillTextCSV()
                chart.sigClickedSaveXLS()
            }
        }
        ChartButton {
            id: btZeroChart
            objectName: "btZeroChart"
            size: chart.buttonHeight
            width: size * 0.75
            x: btSaveXLS.x - width
            text: chart.zeroed ? "«Ø»" : "«0»"
            enabled: !chart.blRun
            onClicked: {
                // Only the chart's values move; the indicator's own zero shifts stay.
                if (chart.input)
                    chart.input.zeroShift = chart.zeroed ? 0 : -chart.input.mess
                if (chart.host)
                    chart.host.setZero = !chart.host.setZero
            }
        }
        ChartButton {
            id: btClear
            objectName: "btClear"
            size: chart.buttonHeight
            x: btZeroChart.x - width
            source: "qrc:/Gnome-Edit-Clear-64.png"
            tip: "Очистить график"
            onClicked: chart.clearModel()
        }
        ChartButton {
            objectName: "btPrint"
            size: chart.buttonHeight
            x: btClear.x - width
            // Only where it does not crowd the capture button.
            visible: x >= 2 * chart.buttonHeight
            source: "qrc:/Printer_Picture.png"
            tip: "Печать"
            onClicked: chart.sigClickedPrint()
        }
    }
}
