import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Controls.Material 2.15
import Telvo.Digits 1.0
import "tabletext.js" as TableText

// Scene of an indicator window: the measurement screen (dial or digits, buttons) and the
// menu screen with its seven tabs. The window reaches it only through the names used here.
Item {
    id: root

    property real scaleX: 1024
    property real scaleY: 768
    width: scaleX
    height: scaleY
    // Keep the size when something assigned width/height directly and broke the binding.
    onScaleXChanged: width = scaleX
    onScaleYChanged: height = scaleY
    property int scaleBase: telvoGauge.width
    property int currentIndexMenuNumber: 1
    property int prevTabIndex: 0

    property real measValue: inputIndicator.mTranformFormulaReal
    property bool deviationMode: false
    property bool stateMeasure: false
    property bool pauseMeasure: false
    property real measMin: 0
    property real measMax: 0
    property real measDeviation: 0
    property real sendData: 0
    property bool setZero: false
    property bool clearMeasdata: false
    property bool audioEnable: false
    property bool longPlay: false
    property bool boolBuzzerPlay: getBuzzerPlay()
    property bool dopuskTest: inputIndicator.dopusk
    property string textcsv: ""
    property bool streamSave: false // the window writes the table from lmMeasData itself
    // The journal id of the measurement being taken, written by the window while it handles
    // sigMeasurementTaken (0: the journal did not keep it).
    property real journalId: 0
    // One line about keeping the measurements (StatusLine), written by the window.
    property var recentModel: null // the window's RecentMeasurements
    property string statusText: ""
    property bool statusWarning: false
    // Why nothing may be recorded now (written by the window): no sensor chosen, a channel
    // lost or without a reading yet. Empty: measurements may be taken.
    property string refusalText: ""
    // The window's gauge study (a GaugeStudyModel, set by the window): while one is active
    // every measurement fills its next cell instead of the table.
    property QtObject studyModel: null
    readonly property bool studyActive: studyModel !== null && studyModel.active
    // What the study page holds while it comes and goes.
    property var studySetup: ({ "kind": 0, "parts": 10, "appraisers": 3, "trials": 3,
                                "names": "", "random": false, "reference": "",
                                "tolerance": "", "cgShare": "20", "cgSpread": "6",
                                "cgkShare": "10", "cgkSpread": "3" })

    readonly property bool running: stateMeasure && !pauseMeasure
    readonly property real rowHeight: Math.max(30, height * 0.09)
    readonly property bool gaugeAreaShown: !cbSortFormula.checked && !cbStatistic.checked
                                           && !cbProcess.checked && !studyActive
    // The process view keeps the measuring buttons: it is watched while measuring.
    readonly property bool measureButtonsShown: gaugeAreaShown || cbProcess.checked
                                                || studyActive

    signal sigChangeFormula()
    signal sigGetDivisionValue()
    signal sigChangeLimit()
    signal sigChangeIndication()
    signal sigClickedSave()
    signal sigAutoSave()
    signal sigSetZeroShift()
    signal sigPeekFile()
    signal sigNameEntered()
    // What the indicator measures (name and drawing reference); the window keeps it cleaned.
    property string characteristic: ""
    signal sigCharacteristicEntered(string text)
    signal sigReleaseData()
    signal sigSendMeasurementMessage()
    // A press while recordBlocked(): the window says why, nothing is recorded.
    signal sigRecordRefused()
    signal sigStudySave()
    signal sigStudyClose()
    signal sigStudyPdf()
    signal sigMeasurementTaken(var element)
    signal sigTableCleared(int dropped)

    function toPixels(p) { return p / 100 * scaleBase }
    function round10(value, n) { return telvoGauge.round10(value, n) }
    function formatted(value) {
        if (inputIndicator.noLinkText !== "")
            return inputIndicator.noLinkText
        return telvoGauge.exorbitantFilter(telvoGauge.round10(value, inputIndicator.accuracy))
    }

    // ---- recording (single and range mode) ----

    // What is recorded of a value is the decimal its digits show, not the float behind them.
    function recorded(value) { return Decimals.shown(value, inputIndicator.accuracy) }

    function recordBlocked() { return refusalText !== "" || inputIndicator.noLinkText !== "" }

    function releaseData() {
        releaseDataAt(new Date(), measValue)
    }

    // A measurement taken at another moment than now, with the result of that moment (a
    // sensor's press, handled after the window was busy).
    function releaseDataAt(time, value) {
        if (studyActive) {
            if (studyModel.take(recorded(value), time)) {
                telvoGauge.peekMeasText = "Запись " + round10(value, inputIndicator.accuracy)
                telvoGauge.peekedData = true
            }
            return
        }
        if (!deviationMode) {
            appendMeasDataToModel(true, time, value)
            sendData = recorded(value)
        } else {
            sendData = recorded(measDeviation)
        }
        sigSendMeasurementMessage()
    }

    function releaseMouseClicked() {
        pauseMeasure = false
        stateMeasure = !stateMeasure
        if (stateMeasure) {
            measMin = measValue
            measMax = measMin
            measDeviation = 0
        } else {
            appendMeasDataToModel(false)
        }
    }

    function appendMeasDataToModel(handle, time, value) {
        var acc = inputIndicator.accuracy
        var at = time !== undefined ? time : new Date()
        var v = value !== undefined ? value : measValue
        var e = handle ? { "time": at, "meas": recorded(v) }
                       : { "time": at, "min": recorded(measMin), "max": recorded(measMax),
                           "deviation": recorded(measDeviation) }
        // Kept on disk before it is shown: the window journals it and answers with its id.
        journalId = 0
        sigMeasurementTaken(e)
        e.jid = journalId
        lmMeasData.append(e)
        if (handle)
            telvoGauge.peekMeasText = "Запись " + round10(v, acc)
        else
            telvoGauge.peekMeasText = "Запись min: " + round10(measMin, acc) + " max: "
                    + round10(measMax, acc) + " dev: " + round10(measDeviation, acc)
        telvoGauge.peekedData = true
    }

    onMeasValueChanged: {
        if (!stateMeasure || pauseMeasure)
            return
        if (measValue < measMin) {
            measMin = measValue
            measDeviation = measMax - measMin
        }
        if (measValue > measMax) {
            measMax = measValue
            measDeviation = measMax - measMin
        }
    }

    onDeviationModeChanged: {
        cbMode.checked = deviationMode
        var n = lmMeasData.count
        lmMeasData.clear()
        sigTableCleared(n)
    }

    onClearMeasdataChanged: {
        if (!clearMeasdata)
            return
        var n = lmMeasData.count
        lmMeasData.clear()
        clearMeasdata = false
        sigTableCleared(n)
    }

    // ---- alarm ----

    function getBuzzerPlay() {
        return telvoGauge.colorStatus !== 0 && audioEnable && inputIndicator.dopusk
    }
    function getLongPlay() { return longPlay ? 1000 : 500 }

    // One beep per transition into a coloured status, not a continuous tone.
    onBoolBuzzerPlayChanged: {
        if (boolBuzzerPlay) {
            audioAlarm.active = true
            timerBuzzer.interval = getLongPlay()
            timerBuzzer.restart()
        }
    }

    Timer {
        id: timerBuzzer
        objectName: "timerBuzzer"
        repeat: false
        interval: root.getLongPlay()
        onRunningChanged: {
            if (!audioAlarm.item)
                return
            if (running)
                audioAlarm.item.play()
            else
                audioAlarm.item.stop()
        }
    }

    // The audio back end costs the process megabytes and its start: it is loaded when the
    // alarm first sounds, not for every window, and then kept.
    Loader {
        id: audioAlarm
        active: false
        source: "AlarmSound.qml"
    }

    // A point that breaks a control-chart rule sounds the alarm tone once, when switched on.
    Connections {
        target: processView.process
        function onRuleBroken() {
            audioAlarm.active = true
            timerBuzzer.interval = root.getLongPlay()
            timerBuzzer.restart()
        }
    }

    // ---- saving ----

    function saveFormulaText() {
        var s = ""
        if (tfFactor1.text !== "1")
            s += tfFactor1.text + " * "
        s += cbListDetect1.currentText
        if (tfIncert1.text !== "0")
            s += " + " + tfIncert1.text
        if (cbListDetect2.currentIndex > 0) {
            s += " + "
            if (tfFactor2.text !== "1")
                s += tfFactor2.text + " * "
            s += cbListDetect2.currentText
            if (tfIncert2.text !== "0")
                s += " + " + tfIncert2.text
        }
        return s
    }

    // The text of a table of elements (the table itself, or a whole auto-saved run).
    // range: the mode the rows were taken in (the table's mode when not given).
    function tableText(rows, range) {
        if (range === undefined)
            range = deviationMode
        var acc = inputIndicator.accuracy
        var t = "Наименование индикатора;" + TableText.field(tfName.text) + "\n"
        t += "Формула;" + TableText.field(saveFormulaText()) + "\n"
        t += "Режим;" + (range ? "Определение размаха" : "Ручное измерение") + "\n"
        t += "Единица измерения;" + TableText.field(inputIndicator.messUnit) + "\n"
        t += "\n"
        t += "Произведено замеров;" + rows.length + "\n"
        t += "Верхнее предельное значение;" + plainNumber(inputIndicator.highLimit) + "\n"
        t += "Нижнее предельное значение;" + plainNumber(inputIndicator.lowLimit) + "\n"
        t += "\n"
        if (range)
            t += "Номер замера;MIN;MAX;MAX-MIN\n"
        else
            t += "Номер замера;Время замера;Измеренное значение\n"
        for (var i = 0; i < rows.length; ++i) {
            var e = rows[i]
            if (range)
                t += (i + 1) + ";" + round10(e.min, acc) + ";" + round10(e.max, acc) + ";"
                        + round10(e.deviation, acc) + "\n"
            else
                t += (i + 1) + ";" + Qt.formatTime(e.time, "hh:mm:ss.zzz") + ";"
                        + round10(e.meas, acc) + "\n"
        }
        return t
    }

    // The table's elements as plain objects, in order.
    function tableRows() {
        var rows = []
        for (var i = 0; i < lmMeasData.count; ++i) {
            var e = lmMeasData.get(i)
            rows.push(deviationMode ? { "time": e.time, "min": e.min, "max": e.max,
                                        "deviation": e.deviation, "jid": e.jid }
                                    : { "time": e.time, "meas": e.meas, "jid": e.jid })
        }
        return rows
    }

    // Elements brought back from the journal, in order, at position at: before those taken
    // while they were read.
    function restoreRows(rows, at) {
        if (rows.length === 0)
            return
        if (at >= lmMeasData.count) {
            lmMeasData.append(rows)
            return
        }
        lmMeasData.insert(at, rows)
    }

    // After a file holds the first n rows: measurements taken meanwhile stay.
    function removeFirstRows(n) {
        n = Math.min(n, lmMeasData.count)
        if (n > 0)
            lmMeasData.remove(0, n)
    }

    // n rows from position at.
    function removeRows(at, n) {
        n = Math.min(n, lmMeasData.count - at)
        if (at >= 0 && n > 0)
            lmMeasData.remove(at, n)
    }

    // Journal ids of the first n rows (all when n < 0).
    function tableIds(n) {
        var ids = []
        var count = n < 0 ? lmMeasData.count : Math.min(n, lmMeasData.count)
        for (var i = 0; i < count; ++i)
            ids.push(lmMeasData.get(i).jid)
        return ids
    }

    function fillTxtCsvForSave() {
        if (lmMeasData.count === 0)
            return 0
        textcsv = tableText(tableRows())
        return 1
    }

    function saveMeasData() {
        if (lmMeasData.count === 0)
            return 0
        if (!streamSave)
            fillTxtCsvForSave()
        sigClickedSave()
        return 1
    }

    // The window writes the whole run and then removes from the table the rows it wrote.
    function autoSaveMeasData() {
        // A running study's readings are not in the table; its sheet is saved all the same.
        if (lmMeasData.count === 0 && !studyActive)
            return 0
        // The window writes the workbook from its journal rows, not from a table text.
        sigAutoSave()
        return 1
    }

    // Formula text shown with the chart and written into its table.
    function getFormula() {
        var s = tfName.text + " : "
        var some = false
        if (cbListDetect1.currentIndex !== 0) {
            s += tfFactor1.text + " * " + cbListDetect1.currentText
            some = true
        }
        if (tfIncert1.text !== "0") {
            if (some)
                s += Number(tfIncert1.text.replace(",", ".")) > 0 ? " + " : " "
            s += tfIncert1.text
            some = true
        }
        if (cbListDetect2.currentIndex !== 0) {
            if (some)
                s += " + "
            s += tfFactor2.text + " * " + cbListDetect2.currentText
            some = true
        }
        if (tfIncert2.text !== "0") {
            if (some)
                s += Number(tfIncert2.text.replace(",", ".")) > 0 ? " + " : " "
            s += tfIncert2.text
        }
        return s
    }

    // ---- display decimals per unit ----

    readonly property var resolutionLists: [["1", "0.1", "0.01", "0.001"],
                                            ["0.001", "0.0001", "0.00001"],
                                            ["0.000001", "0.0000001"],
                                            ["1", "0.1"]]
    readonly property var resolutionOffsets: [0, 3, 6, 0]
    property int resolutionUnit: 0

    function unitCode(code) { return code >= 1 && code <= 3 ? code : 0 }

    function resolutionIndex(unit, acc) {
        switch (unit) {
        case 1: return acc >= 3 && acc <= 5 ? acc - 3 : 0
        case 2: return acc >= 6 && acc <= 7 ? acc - 6 : 0
        case 3: return acc >= 0 && acc <= 1 ? acc : 0
        default: return acc >= 0 && acc <= 3 ? acc : 1
        }
    }

    function installResolutionList(unit) {
        resolutionUnit = unit
        tfNumberCharPoint.model = resolutionLists[unit]
        tfNumberCharPoint.currentIndex = resolutionIndex(unit, inputIndicator.accuracy)
    }

    function applyResolution() {
        var i = tfNumberCharPoint.currentIndex
        if (i >= 0)
            inputIndicator.accuracy = i + resolutionOffsets[resolutionUnit]
    }

    function selectUnit(k) {
        inputIndicator.transGauge = k
        installResolutionList(k)
    }

    function syncUnitButtons() {
        var k = unitCode(inputIndicator.transGauge)
        unitButtons.itemAt(k).checked = true
        installResolutionList(k)
    }

    function restoreDefaults() {
        tfUnitPoint.text = "5"
        unitButtons.itemAt(0).checked = true
        selectUnit(0)
        tfNumberCharPoint.currentIndex = 1
        tfPriemka.text = "0"
        inputIndicator.priemka = 0
        cbSortFormula.checked = false
        cbStatistic.checked = false
        cbProcess.checked = false
        cbMode.checked = false
        deviationMode = false
        statChart.blRun = false
        inputIndicator.beforeSet = 0
    }

    function limitNumber(text) {
        var v = Number(String(text).trim().replace(",", "."))
        return text.trim() === "" ? NaN : v
    }

    // A number as the fields take it: plain decimals, at most seven (String() gives 1e-7).
    function plainNumber(v) {
        var s = Number(v).toFixed(7).replace(/\.?0+$/, "")
        return s === "-0" ? "0" : s
    }

    function setChartLimits() {
        var hi = limitNumber(tfHiLimit.text)
        var lo = limitNumber(tfLoLimit.text)
        if (isFinite(hi))
            statChart.dbHiLimit = hi
        if (isFinite(lo))
            statChart.dbLoLimit = lo
    }

    // What leaving a menu page applies.
    function leavePage(page) {
        switch (page) {
        case 1:
            sigChangeFormula()
            statChart.strMessUnit = inputIndicator.messUnit
            statChart.txFormula = getFormula()
            break
        case 2:
            sigChangeLimit()
            setChartLimits()
            sigChangeIndication()
            break
        case 3:
            sigGetDivisionValue()
            var unit = limitNumber(tfUnitPoint.text)
            if (isFinite(unit))
                statChart.iGaugeUnit = Math.round(unit)
            applyResolution()
            break
        case 4:
            sigChangeLimit()
            setChartLimits()
            break
        case 5:
            if (typeof root.receiptStatPeriod === "function")
                root.receiptStatPeriod(tfStatPeriod.text)
            if (typeof root.receiptSumPoint === "function")
                root.receiptSumPoint(tfSumPoint.text)
            statChart.blRun = false
            break
        }
    }

    // ---- sorting ----

    function groupCount(text) {
        var n = parseInt(text)
        return isNaN(n) ? 0 : n
    }

    function getInterval(high, low, count) {
        var n = groupCount(count)
        if (n < 1)
            n = 1
        return round10((high - low) / n, inputIndicator.accuracy)
    }

    function setInterval() {
        intervalF.text = getInterval(limitNumber(tfHiLevelF.text), limitNumber(tfLoLevelF.text),
                                     countGroupsF.text)
        updateSortGroup()
    }

    function getSortGroup(value, high, low, count) {
        if (value > high)
            return "БРАК+"
        if (value < low)
            return "БРАК-"
        var n = groupCount(count)
        // Both levels equal: the value sits on the upper one.
        if (!(high > low))
            return "0"
        return String(n - Math.floor(n * (value - low) / (high - low)))
    }

    function updateSortGroup() {
        // A lost channel has no group: the value would be a formula of what is left.
        if (inputIndicator.noLinkText !== "") {
            txSortGroup.text = "—"
            return
        }
        txSortGroup.text = getSortGroup(inputIndicator.mTranformFormulaReal,
                                        limitNumber(tfHiLevelF.text), limitNumber(tfLoLevelF.text),
                                        countGroupsF.text)
    }

    function stepGroups(delta) {
        var n = groupCount(countGroupsF.text)
        if (delta < 0 && n > 1)
            countGroupsF.text = String(n - 1)
        else if (delta > 0 && n < 100)
            countGroupsF.text = String(n + 1)
    }

    // ---- statistics page ----

    function roundedField(text, fallback) {
        var v = limitNumber(text)
        return isFinite(v) ? Math.round(v) : fallback
    }

    function setStatMode() {
        if (cbHand.checked) {
            statChart.blMode = false
            statChart.enabled = true
        } else if (cbAutomatic.checked) {
            statChart.blMode = true
            statChart.enabled = true
        } else {
            statChart.enabled = false
            statChart.blRun = false
        }
        statChart.clearModel()
        cbStatistic.checked = statChart.enabled
    }

    function receiptStatPeriod(text) {
        // Below the field's own lower bound the automatic timer would flood the chart.
        var v = parseInt(text)
        if (isNaN(v) || v < 100) {
            v = 100
            tfStatPeriod.text = "100"
        } else if (v > 10000) {
            v = 10000
            tfStatPeriod.text = "10000"
        }
        statChart.period_ms = v
    }

    // The window width as the field read when the page was opened: only a changed width
    // discards the recorded points.
    property string statWidthOnEntry: "100"

    function receiptSumPoint(text) {
        var v = parseInt(text)
        if (isNaN(v) || v < 10) {
            v = 10
            tfSumPoint.text = "10"
        } else if (v > 1000) {
            v = 1000
            tfSumPoint.text = "1000"
        }
        if (String(v) !== statWidthOnEntry)
            statChart.clearModel()
        statChart.maxSizeMess = v
    }

    // Points, interval and duration of an automatic recording kept consistent.
    property bool statSyncing: false

    function statPointsEdited() {
        if (statSyncing || !cbAutomatic.checked)
            return
        var points = parseInt(tfPointCount.text)
        var interval = parseInt(tfStatPeriod.text)
        if (isNaN(points) || isNaN(interval))
            return
        statSyncing = true
        tfMeasLen.text = String(points * interval / 1000)
        statSyncing = false
    }

    function statTimingEdited() {
        if (statSyncing || !cbAutomatic.checked)
            return
        var duration = Number(tfMeasLen.text)
        var interval = parseInt(tfStatPeriod.text)
        if (!isFinite(duration) || tfMeasLen.text === "" || isNaN(interval) || interval <= 0)
            return
        statSyncing = true
        tfPointCount.text = String(Math.round(duration / interval * 1000))
        statSyncing = false
    }

    // Back to the measuring screen once the handler that asks it is done (a page may ask it,
    // and the page goes with the menu).
    function closeMenuLater() {
        Qt.callLater(function() { tabBar.currentIndex = 0 })
    }

    function openMenu() {
        itMeasure.visible = false
        itMenu.visible = true
        tabBar.currentIndex = currentIndexMenuNumber === 0 ? 1 : currentIndexMenuNumber
    }

    InputIndicator {
        id: inputIndicator
        objectName: "inputIndicator"
        messReal: root.indicatorModel ? root.indicatorModel.messReal : 0
    }

    // The window's IndicatorModel, given once after loading.
    property QtObject indicatorModel: null
    ModelLinks {
        model: root.indicatorModel
        bridge: inputIndicator
        scene: root
    }

    ListModel {
        id: lmMeasData
        objectName: "lmMeasData"
    }

    Timer {
        id: timerSave
        objectName: "timerSave"
        repeat: true
        interval: Math.max(1, parseInt(tfAutoSave.text) || 1) * 60 * 1000
        onTriggered: root.autoSaveMeasData()
    }

    Connections {
        target: inputIndicator
        // What the operator typed stays ("0,1"); another value is shown as the field takes it.
        function onPriemkaChanged() {
            var p = inputIndicator.priemka
            if (root.limitNumber(tfPriemka.text) !== p)
                tfPriemka.text = root.plainNumber(p)
        }
    }
    onDopuskTestChanged: cbDopusk.checked = dopuskTest

    // ================= measurement screen =================
    Item {
        id: itMeasure
        objectName: "itMeasure"
        anchors.fill: parent

        Item {
            id: viewArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: recentStrip.visible ? recentStrip.top
                                                : itRange.visible ? itRange.top : buttonRow.top

            Item {
                id: itMainGauge
                objectName: "itMainGauge"
                anchors.fill: parent
                visible: root.gaugeAreaShown

                Item {
                    id: itStrelka
                    objectName: "itStrelka"
                    anchors.fill: parent
                    visible: cbStrelka.checked

                    TelvoGauge {
                        id: telvoGauge
                        input: inputIndicator
                        width: Math.min(itMainGauge.width, itMainGauge.height)
                        height: width
                        // centred on whole pixels, where the picture of its dial is copied
                        x: Math.round((parent.width - width) / 2)
                        y: Math.round((parent.height - height) / 2)
                    }
                    // Made only while out of tolerance: a round rectangle keeps a picture of
                    // its size even when it draws nothing.
                    Loader {
                        id: itOutFlash
                        objectName: "itOutFlash"
                        anchors.fill: telvoGauge
                        active: inputIndicator.dopusk
                                && (inputIndicator.mess > inputIndicator.highLimit
                                    || inputIndicator.mess < inputIndicator.lowLimit)
                        sourceComponent: Rectangle {
                            radius: width / 2
                            color: "red"
                            opacity: 0.1
                        }
                    }
                }

                Column {
                    id: itZifra
                    objectName: "itZifra"
                    anchors.centerIn: parent
                    visible: cbZifra.checked
                    spacing: root.toPixels(2)

                    Text {
                        textFormat: Text.PlainText
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: inputIndicator.messUnit
                        font.pixelSize: Math.max(8, root.toPixels(6))
                    }
                    GlyphDigits {
                        objectName: "txZifraValue"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: itZifra.visible ? root.formatted(inputIndicator.mess) : ""
                        color: telvoGauge.statusColor
                        // Shrinks rather than spill off the window.
                        width: itMainGauge.width - 8
                        horizontalAlignment: GlyphDigits.AlignHCenter
                        minimumPixelSize: 6
                        font.pixelSize: Math.max(1, root.toPixels(18))
                    }
                    Grid {
                        anchors.horizontalCenter: parent.horizontalCenter
                        columns: 2
                        Text {
                            text: "ВПО      "
                            font.pixelSize: Math.max(8, root.toPixels(5))
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: root.round10(inputIndicator.highLimit, inputIndicator.accuracy)
                            font.pixelSize: Math.max(8, root.toPixels(5))
                        }
                        Text {
                            text: "НПО      "
                            font.pixelSize: Math.max(8, root.toPixels(5))
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: root.round10(inputIndicator.lowLimit, inputIndicator.accuracy)
                            font.pixelSize: Math.max(8, root.toPixels(5))
                        }
                    }
                }

                Row {
                    objectName: "itPreset"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 4
                    visible: Math.abs(inputIndicator.beforeSet)
                             > 0.5 * Math.pow(10, -inputIndicator.accuracy)
                    Text {
                        text: "Предустанов : "
                        color: "red"
                        font.pixelSize: Math.max(10, root.toPixels(4))
                    }
                    Text {
                        objectName: "txPreset"
                        textFormat: Text.PlainText
                        text: (inputIndicator.beforeSet > 0 ? "+" : "")
                              + root.round10(inputIndicator.beforeSet, inputIndicator.accuracy)
                        color: "red"
                        font.pixelSize: Math.max(10, root.toPixels(4))
                    }
                }
            }

            // Sorting view: the current result assigned to one of N groups between the levels.
            Item {
                id: itSortView
                objectName: "itSortView"
                anchors.fill: parent
                visible: cbSortFormula.checked

                Grid {
                    anchors.centerIn: parent
                    columns: 2
                    // Narrower than the texts need: less space between the columns first,
                    // then the whole view drawn smaller, never cut.
                    columnSpacing: Math.max(16, Math.min(100, itSortView.width * 0.1))
                    rowSpacing: 15
                    scale: Math.min(1, (itSortView.width - 16) / Math.max(1, implicitWidth),
                                    (itSortView.height - 8) / Math.max(1, implicitHeight))
                    verticalItemAlignment: Grid.AlignVCenter

                    Text { text: "\nКанал"; font.pixelSize: 16 }
                    Text {
                        objectName: "txSortName"
                        textFormat: Text.PlainText
                        text: tfName.text
                        font.pixelSize: 25
                    }
                    Text { text: "Количество групп"; font.pixelSize: 16 }
                    Text {
                        objectName: "txSortCount"
                        textFormat: Text.PlainText
                        text: countGroupsF.text
                        font.pixelSize: 16
                    }
                    Text { text: "Интервал"; font.pixelSize: 16 }
                    Text {
                        objectName: "txSortInterval"
                        textFormat: Text.PlainText
                        text: intervalF.text
                        font.pixelSize: 16
                    }
                    Text { text: "ВПО"; font.pixelSize: 16 }
                    Text { textFormat: Text.PlainText; text: tfHiLevelF.text; font.pixelSize: 16 }
                    Text { text: "НПО"; font.pixelSize: 16 }
                    Text { textFormat: Text.PlainText; text: tfLoLevelF.text; font.pixelSize: 16 }
                    // An empty heading still takes its cell (a positioner skips zero sizes).
                    Text { text: ""; font.pixelSize: 22; width: 1; height: txSortValue.height }
                    Text {
                        id: txSortValue
                        objectName: "txSortValue"
                        textFormat: Text.PlainText
                        // hidden, a changing text would still cost a frame per result
                        text: !itSortView.visible ? ""
                              : inputIndicator.noLinkText !== "" ? inputIndicator.noLinkText
                              : root.round10(inputIndicator.mTranformFormulaReal,
                                             inputIndicator.accuracy)
                        width: Math.min(implicitWidth, itSortView.width / 2)
                        wrapMode: Text.WordWrap
                        font.pixelSize: 22
                        onTextChanged: root.updateSortGroup()
                    }
                    Text { text: "Единица измерения"; font.pixelSize: 16 }
                    Text {
                        textFormat: Text.PlainText
                        text: inputIndicator.messUnit === "" ? " " : inputIndicator.messUnit
                        font.pixelSize: 16
                    }
                    Text { text: "ГРУППА"; font.pixelSize: 30 }
                    Text {
                        id: txSortGroup
                        objectName: "txSortGroup"
                        textFormat: Text.PlainText
                        text: "0"
                        font.pixelSize: 30
                    }
                }
            }

            StatChart {
                id: statChart
                objectName: "statChart"
                anchors.fill: parent
                visible: cbStatistic.checked
                enabled: false
                opacity: enabled ? 1 : 0.5
                input: inputIndicator
                host: root
                // As the statistics page's fields start.
                period_ms: 100
                maxLenMess: 100000
                maxSizeMess: 100
                accuracy: inputIndicator.accuracy
                dopusk: inputIndicator.dopusk
                inputDataChart: inputIndicator.mess + inputIndicator.zeroShift
                strMessUnit: inputIndicator.messUnit
                txFormula: root.getFormula()
                iGaugeUnit: root.roundedField(tfUnitPoint.text, 1)
                dbHiLimit: root.roundedField(tfHiLimit.text, 30)
                dbLoLimit: root.roundedField(tfLoLimit.text, -30)
            }
            ProcessView {
                id: processView
                objectName: "processView"
                anchors.fill: parent
                visible: cbProcess.checked
                model: lmMeasData
                input: inputIndicator
                rangeMode: root.deviationMode
            }
            GaugeStudyView {
                id: studyView
                objectName: "studyView"
                anchors.fill: parent
                visible: root.studyActive
                study: root.studyModel
                onSaveRequested: root.sigStudySave()
                onCloseRequested: root.sigStudyClose()
                onPdfRequested: root.sigStudyPdf()
            }
            // The mark of a rule break, on every screen, until the operator taps it.
            Rectangle {
                objectName: "itRuleAlarm"
                visible: processView.process.alarmIndex >= 0
                z: 10
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: txRuleAlarm.implicitHeight + 8
                color: "#c00000"
                Text {
                    id: txRuleAlarm
                    objectName: "txRuleAlarm"
                    textFormat: Text.PlainText
                    anchors.fill: parent
                    anchors.margins: 4
                    text: "⚠ " + processView.process.alarmText
                    color: "white"
                    font.bold: true
                    font.pixelSize: Math.max(11, root.rowHeight * 0.3)
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: processView.process.acknowledgeAlarm()
                }
            }
            Text {
                objectName: "txChartValue"
                textFormat: Text.PlainText
                visible: cbStatistic.checked
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 80
                text: visible ? root.formatted(inputIndicator.mess) : ""
                color: telvoGauge.statusColor
                opacity: 0.7
                font.pixelSize: 32
            }
        }

        // The last measurements, under the reading: a press leaves a record in view.
        RecentMeasurements {
            id: recentStrip
            objectName: "recentMeasurements"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: itRange.visible ? itRange.top : buttonRow.top
            visible: count > 0 && root.gaugeAreaShown
            model: root.recentModel
            rowHeight: Math.max(12, root.rowHeight * 0.45)
            rows: root.height >= 700 ? 5 : 3
            formatValue: function (v) { return root.round10(v, inputIndicator.accuracy) }
        }

        Row {
            id: itRange
            objectName: "itRange"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: buttonRow.top
            height: root.rowHeight * 0.6
            visible: root.deviationMode && root.measureButtonsShown
            Repeater {
                model: [["min : ", "measMin"], ["max : ", "measMax"], ["Δm : ", "measDeviation"]]
                Text {
                    textFormat: Text.PlainText
                    width: itRange.width / 3
                    height: itRange.height
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Math.max(10, root.toPixels(4.5))
                    text: modelData[0] + root.round10(root[modelData[1]], inputIndicator.accuracy)
                }
            }
        }

        Row {
            id: buttonRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: root.rowHeight

            Button {
                objectName: "btMenu"
                background: FlatButtonFace {}
                width: root.width / 5
                height: parent.height
                text: "Меню"
                font.capitalization: Font.MixedCase
                onClicked: root.openMenu()
            }
            Button {
                objectName: "btLeft"
                background: FlatButtonFace {}
                width: root.width / 5
                height: parent.height
                visible: root.measureButtonsShown
                text: "<"
                font.capitalization: Font.MixedCase
                onClicked: inputIndicator.beforeSet -= Math.pow(10, -inputIndicator.accuracy)
            }
            Button {
                objectName: "btSetNull"
                background: FlatButtonFace {}
                width: root.width / 5
                height: parent.height
                text: root.setZero ? "«Ø»" : "«0»"
                font.capitalization: Font.MixedCase
                enabled: root.setZero || inputIndicator.enableSetZero
                onClicked: {
                    root.setZero = !root.setZero
                    root.sigSetZeroShift()
                }
            }
            Button {
                objectName: "btRight"
                background: FlatButtonFace {}
                width: root.width / 5
                height: parent.height
                visible: root.measureButtonsShown
                text: ">"
                font.capitalization: Font.MixedCase
                onClicked: inputIndicator.beforeSet += Math.pow(10, -inputIndicator.accuracy)
            }
            Button {
                objectName: "btData"
                background: FlatButtonFace {}
                width: root.width / 5
                height: parent.height
                visible: root.measureButtonsShown && !root.deviationMode
                text: "Data"
                font.capitalization: Font.MixedCase
                onClicked: {
                    if (root.recordBlocked())
                        return root.sigRecordRefused()
                    // First: a press in every indicator opens the part record this row joins.
                    root.sigReleaseData()
                    root.releaseData()
                }
            }
            Button {
                objectName: "btStartPause"
                background: FlatButtonFace {}
                width: root.width / 10
                height: parent.height
                visible: root.measureButtonsShown && root.deviationMode
                contentItem: Image {
                    objectName: "imStartPause"
                    source: root.running ? "qrc:/PauseNormal.png" : "qrc:/Play-1-Pressed-icon.png"
                    fillMode: Image.PreserveAspectFit
                    sourceSize.height: height
                }
                onClicked: {
                    if (root.recordBlocked())
                        return root.sigRecordRefused()
                    if (root.stateMeasure)
                        root.pauseMeasure = !root.pauseMeasure
                    else
                        root.releaseMouseClicked()
                }
            }
            Button {
                objectName: "btStop"
                background: FlatButtonFace {}
                width: root.width / 10
                height: parent.height
                visible: root.measureButtonsShown && root.deviationMode
                enabled: root.stateMeasure
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 5
                        radius: 4
                        color: "tomato"
                        opacity: root.stateMeasure ? 0.5 : 0
                    }
                    Image {
                        anchors.fill: parent
                        source: "qrc:/Ionic-Ionicons-Stop-512.png"
                        fillMode: Image.PreserveAspectFit
                        sourceSize.height: height
                    }
                }
                onClicked: {
                    if (root.recordBlocked())
                        return root.sigRecordRefused()
                    root.releaseMouseClicked()
                }
            }
        }
    }

    // ================= menu screen =================
    Item {
        id: itMenu
        objectName: "itMenu"
        anchors.fill: parent
        visible: false

        TabBar {
            id: tabBar
            objectName: "tabBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // Given, not summed from the tabs, whose widths follow from it.
            contentWidth: root.width
            readonly property real wordsWidth: {
                var w = 0
                for (var i = 0; i < tabButtons.count; ++i) {
                    var b = tabButtons.itemAt(i)
                    if (b)
                        w += b.wordWidth
                }
                return Math.max(1, w)
            }
            Repeater {
                id: tabButtons
                model: ["ВЫХОД", "ИЗМЕРЕНИЕ", "ДОПУСК", "ДИСПЛЕЙ", "СОРТИРОВКА", "СТАТИСТИКА", "MSA"]
                TabButton {
                    text: modelData
                    // Seven words fit the narrowest window only a size smaller.
                    font.pixelSize: root.width >= 420 ? 10 : 9
                    leftPadding: 2
                    rightPadding: 2
                    // Each tab as wide as its word needs of the bar, so that all of them are
                    // read in full in a narrow window.
                    readonly property real wordWidth: implicitContentWidth + leftPadding
                                                      + rightPadding
                    width: (root.width - tabBar.spacing * (tabButtons.count - 1)) * wordWidth
                           / tabBar.wordsWidth
                    ToolTip.visible: hovered
                    ToolTip.text: modelData
                }
            }
            onCurrentIndexChanged: {
                root.leavePage(root.prevTabIndex)
                root.currentIndexMenuNumber = root.prevTabIndex
                root.prevTabIndex = currentIndex
                if (currentIndex === 5)
                    root.statWidthOnEntry = tfSumPoint.text
                if (currentIndex === 0) {
                    itMenu.visible = false
                    itMeasure.visible = true
                }
            }
        }

        // A page's controls exist only while it is shown: made on opening, released on
        // leaving. What they hold lives on in the page values below.
        StackLayout {
            id: pages
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: tabBar.top
            currentIndex: tabBar.currentIndex

            Item { objectName: "pageExit" }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 1
                source: "PageFormula.qml"
            }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 2
                source: "PageTolerance.qml"
            }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 3
                source: "PageDisplay.qml"
            }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 4
                source: "PageSorting.qml"
            }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 5
                source: "PageStatistics.qml"
            }
            Loader {
                active: itMenu.visible && tabBar.currentIndex === 6
                source: "PageStudy.qml"
            }
        }
    }

    // ================= menu page values =================
    // What the pages' controls hold, under their names, while the pages come and go: the
    // window and the rest of the scene use these. Declared after the menu, so that a name
    // looked up while its page is shown finds the page's control first.
    Item {
        id: pageValues
        visible: false

        // ---- 1: formula ----
        PageValue {
            id: tfName
            objectName: "tfName"
            text: "Индикатор ?"
            onTextChanged: root.sigNameEntered()
        }
        PageValue { id: tfFactor1; objectName: "tfFactor1"; text: "1" }
        PageList { id: cbListDetect1; objectName: "cbListDetect1"; model: ["Нет"] }
        PageValue { id: tfIncert1; objectName: "tfIncert1"; text: "0" }
        PageValue { id: tfFactor2; objectName: "tfFactor2"; text: "1" }
        PageList { id: cbListDetect2; objectName: "cbListDetect2"; model: ["Нет"] }
        PageValue { id: tfIncert2; objectName: "tfIncert2"; text: "0" }
        PageValue { id: tfDivider; objectName: "tfDivider"; text: "1" }
        PageValue {
            id: tfPeriod
            objectName: "tfPeriod"
            text: "0"
            onTextChanged: {
                if (parseInt(text) > 100000)
                    text = "100000"
            }
        }
        PageValue {
            id: cbMode
            objectName: "cbMode"
            onCheckedChanged: root.deviationMode = checked
        }
        PageValue {
            id: automaticSave
            objectName: "automaticSave"
            onCheckedChanged: {
                if (checked)
                    timerSave.start()
                else
                    timerSave.stop()
            }
        }
        PageValue {
            id: tfAutoSave
            objectName: "tfAutoSave"
            text: "10"
            enabled: automaticSave.checked
            onTextChanged: {
                if (text !== "" && parseInt(text) < 1)
                    text = "1"
            }
        }
        PageValue {
            id: btSaveOption
            objectName: "btSaveOption"
            text: automaticSave.checked ? "Выбрать файл выгрузки" : "  Сохранить измерения  "
            enabled: automaticSave.checked || lmMeasData.count > 0
            onClicked: {
                if (automaticSave.checked)
                    root.sigPeekFile()
                else
                    root.saveMeasData()
            }
        }
        PageValue {
            id: btClearTable
            objectName: "btClearTable"
            text: "Очистить таблицу"
            // With auto-save the table empties itself; a clear still starts a new table in
            // the workbook.
            enabled: lmMeasData.count > 0 || automaticSave.checked
            onClicked: root.clearMeasdata = true
        }

        // ---- 2: tolerance ----
        PageValue {
            id: cbDopusk
            objectName: "dopusk"
            checked: true
            onCheckedChanged: inputIndicator.dopusk = checked
        }
        PageValue {
            id: tfHiLimit
            objectName: "tfHiLimit"
            text: "50"
            onTextChanged: {
                tfHiLevelF.text = text
                var v = root.limitNumber(text)
                if (isFinite(v))
                    inputIndicator.highLimit = v
                root.setInterval()
            }
        }
        PageValue {
            id: tfLoLimit
            objectName: "tfLoLimit"
            text: "-50"
            onTextChanged: {
                tfLoLevelF.text = text
                var v = root.limitNumber(text)
                if (isFinite(v))
                    inputIndicator.lowLimit = v
                root.setInterval()
            }
        }
        PageValue { id: tfPriemka; objectName: "tfPriemka"; text: "0" }
        PageList {
            id: cbSoundAlert
            objectName: "cbSoundAlert"
            model: ["Выключено", "Короткое", "Длинное"]
            onCurrentIndexChanged: {
                root.longPlay = currentIndex === 2
                root.audioEnable = currentIndex > 0
            }
        }

        // ---- 3: display ----
        PageValue {
            id: cbStrelka
            objectName: "cbStrelka"
            checked: true
            onCheckedChanged: cbZifra.checked = !checked
        }
        PageValue {
            id: cbZifra
            objectName: "cbZifra"
            onCheckedChanged: cbStrelka.checked = !checked
        }
        PageValue {
            id: tfUnitPoint
            objectName: "tfUnitPoint"
            text: "5"
        }
        PageList {
            id: tfNumberCharPoint
            objectName: "tfNumberCharPoint"
            model: root.resolutionLists[0]
            currentIndex: 1
        }
        // The unit radio buttons, one of them ticked; a toggle by the operator selects it.
        QtObject {
            id: unitButtons
            property list<QtObject> choices: [
                PageValue {
                    objectName: "tgrb0"
                    text: "мкм"
                    checked: true
                    onCheckedChanged: unitButtons.ticked(0)
                    onToggled: unitButtons.toggledAt(0)
                },
                PageValue {
                    objectName: "tgrb1"
                    text: "мм"
                    onCheckedChanged: unitButtons.ticked(1)
                    onToggled: unitButtons.toggledAt(1)
                },
                PageValue {
                    objectName: "tgrb2"
                    text: "дюймы"
                    onCheckedChanged: unitButtons.ticked(2)
                    onToggled: unitButtons.toggledAt(2)
                },
                PageValue {
                    objectName: "tgrb3"
                    text: "угл. секунды"
                    onCheckedChanged: unitButtons.ticked(3)
                    onToggled: unitButtons.toggledAt(3)
                }
            ]
            readonly property int count: choices.length

            function itemAt(i) { return choices[i] }
            function ticked(k) {
                if (!choices[k].checked)
                    return
                for (var i = 0; i < choices.length; ++i) {
                    if (i !== k)
                        choices[i].checked = false
                }
            }
            function toggledAt(k) {
                if (choices[k].checked)
                    root.selectUnit(k)
            }
        }

        // ---- 4: sorting ----
        PageValue {
            id: cbSortFormula
            objectName: "cbSortFormula"
            onCheckedChanged: {
                if (checked)
                    cbStatistic.checked = cbProcess.checked = false
            }
        }
        PageValue {
            id: tfHiLevelF
            objectName: "tfHiLevelF"
            text: "50"
            onTextChanged: {
                tfHiLimit.text = text
                root.setInterval()
            }
        }
        PageValue {
            id: tfLoLevelF
            objectName: "tfLoLevelF"
            text: "-50"
            onTextChanged: {
                tfLoLimit.text = text
                root.setInterval()
            }
        }
        PageValue {
            id: countGroupsF
            objectName: "countGroupsF"
            onTextChanged: root.setInterval()
        }
        PageValue {
            id: btGroupsDown
            objectName: "btGroupsDown"
            text: "<"
            onClicked: root.stepGroups(-1)
        }
        PageValue {
            id: btGroupsUp
            objectName: "btGroupsUp"
            text: ">"
            onClicked: root.stepGroups(1)
        }
        PageValue { id: intervalF; objectName: "intervalF" }

        // ---- 5: statistics ----
        PageValue {
            id: cbStatistic
            objectName: "cbStatistic"
            enabled: false // the page sets it, not the operator
            onCheckedChanged: {
                if (checked)
                    cbSortFormula.checked = cbProcess.checked = false
            }
        }
        PageValue {
            id: cbProcess
            objectName: "cbProcess"
            onCheckedChanged: {
                if (checked)
                    cbSortFormula.checked = cbStatistic.checked = false
            }
        }
        PageValue {
            id: cbHand
            objectName: "cbHand"
            onCheckedChanged: {
                if (checked)
                    cbAutomatic.checked = false
                root.setStatMode()
            }
        }
        PageValue {
            id: cbAutomatic
            objectName: "cbAutomatic"
            onCheckedChanged: {
                if (checked)
                    cbHand.checked = false
                root.setStatMode()
            }
        }
        PageValue {
            id: tfSumPoint
            objectName: "tfSumPoint"
            text: "100"
            enabled: cbHand.checked || cbAutomatic.checked
            onTextChanged: {
                var v = parseInt(text)
                if (v >= 10 && v <= 1000)
                    statChart.maxSizeMess = v
            }
        }
        PageValue {
            id: tfPointCount
            objectName: "tfPointCount"
            text: "1000"
            enabled: cbAutomatic.checked
            onTextChanged: root.statPointsEdited()
        }
        PageValue {
            id: tfStatPeriod
            objectName: "tfStatPeriod"
            text: "100"
            enabled: cbAutomatic.checked
            onTextChanged: {
                // Only a usable interval reaches the running timer.
                var v = parseInt(text)
                if (v >= 100 && v <= 10000)
                    statChart.period_ms = v
                root.statTimingEdited()
            }
        }
        PageValue {
            id: tfMeasLen
            objectName: "tfMeasLen"
            text: "100"
            enabled: cbAutomatic.checked
            onTextChanged: {
                var v = Number(text)
                if (text !== "" && v > 0)
                    statChart.maxLenMess = Math.round(v * 1000)
                root.statTimingEdited()
            }
        }
    }

    // Middle button anywhere: start or stop a range measurement.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.MiddleButton
        onClicked: {
            if (!root.deviationMode)
                return
            if (root.recordBlocked())
                return root.sigRecordRefused()
            root.releaseMouseClicked()
        }
    }

    StatusLine {
        objectName: "statusLine"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 100
        fontSize: Math.max(11, root.height * 0.028)
        text: root.statusText
        warning: root.statusWarning
        onDismissed: root.statusText = ""
    }
}
