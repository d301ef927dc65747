import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Telvo.Process 1.0

// Process view of the measurement screen: the figures of the measurement table (capability
// indices in single mode, the upper-limit forms on the spread in range mode), the histogram,
// the I-MR chart and the measurement list. A big window shows them side by side; a small one
// one at a time, chosen by the row of tabs on top.
Item {
    id: view

    property var model: null      // the scene's lmMeasData
    property var input: null      // the indicator bridge: limits, tolerance control, unit
    property bool rangeMode: false
    property int accuracy: input ? input.accuracy : 1

    readonly property bool wide: width >= 760 && height >= 520
    readonly property int fontSize: wide ? 15 : 13
    readonly property alias process: processData
    readonly property alias filter: processFilter
    readonly property alias list: measurementList

    // The operator confirmed the deletion of table row `row` (journal id `jid`, 0 for none);
    // the window answers with removeMeasurement or refuseDeletion.
    signal sigDeleteMeasurement(int row, real jid)
    // The operator asks for the figures, the histogram and the chart on a PDF page.
    signal sigProcessReport()
    // Freeze the chart's limits from the run's measurements first..last (1-based) without the
    // excluded ones ("3, 7-9", for the reason given); the window answers with freezeAnswer.
    signal sigFreezeLimits(int first, int last, string excluded, string reason)
    signal sigReleaseLimits()
    // The operator's reason for point `index` ("" clears it); answered with reasonAnswer.
    signal sigSetReason(int index, string reason)
    function reasonAnswer(text) {
        reasonError.text = text
        if (text === "")
            reasonPopup.close()
    }
    // "" when done, otherwise why not.
    function freezeAnswer(text) {
        freezeError.text = text
        if (text === "")
            freezePopup.close()
    }
    function removeMeasurement(row, jid) { return measurementList.removeRow(row, jid) }
    function refuseDeletion(text) { measurementList.refuse(text) }

    // Which rows of the run the figures are of.
    ProcessFilter {
        id: processFilter
        objectName: "processFilter"
    }
    ProcessData {
        id: processData
        objectName: "processData"
        filter: processFilter
        model: view.model
        rangeMode: view.rangeMode
        accuracy: view.accuracy
        unit: view.input ? view.input.messUnit : ""
        tolerance: view.input ? view.input.dopusk : false
        lowLimit: view.input ? view.input.lowLimit : -50
        highLimit: view.input ? view.input.highLimit : 50
        spreadLimit: view.input ? view.input.spreadLimit : NaN
        checkPositions: view.input ? view.input.rangeCheckPositions : false
        nominal: view.input ? view.input.nominal : NaN
        subgroupSize: view.input ? view.input.subgroupSize : 1
        subgroupS: view.input ? view.input.subgroupS : false
        chartRules: view.input ? view.input.chartRules : 15
        subgroupPresses: view.input ? view.input.subgroupPresses : false
    }
    readonly property string chartName: processData.subgroupSize < 2 ? "I-MR"
                                        : (processData.subgroupS ? "X̄-S" : "X̄-R")

    // label, key of processData.figure(): the list the saved page has too.
    readonly property var figureRows: processData.figureRows(rangeMode, processData.subgroupSize,
                                                             processData.subgroupS)

    Component {
        id: figuresPanel
        Flickable {
            objectName: "itProcessFigures"
            clip: true
            contentHeight: figuresColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: figuresColumn
                width: parent.width
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    leftPadding: 4
                    text: (view.rangeMode ? "Показатели размаха Δ" : "Показатели процесса")
                          + (view.input && view.input.messUnit !== ""
                             ? ", " + view.input.messUnit : "")
                    font.pixelSize: view.fontSize
                    font.bold: true
                    elide: Text.ElideRight
                }
                // The rows taken: a lot, an operator, parts, a span of time.
                Item {
                    width: parent.width
                    height: btFilter.implicitHeight
                    Text {
                        objectName: "txProcessFilter"
                        textFormat: Text.PlainText
                        anchors.left: parent.left
                        anchors.right: btFilter.left
                        anchors.leftMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: processFilter.active ? "Отбор: " + processFilter.summary
                                                   : "Все замеры серии"
                        color: processFilter.active ? "#0050a0" : "#606060"
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font.pixelSize: view.fontSize - 1
                        font.bold: processFilter.active
                    }
                    Button {
                        id: btFilter
                        objectName: "btProcessFilter"
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        text: "Отбор…"
                        focusPolicy: Qt.NoFocus
                        font.pixelSize: view.fontSize - 1
                        font.capitalization: Font.MixedCase
                        onClicked: filterPopup.openNow()
                    }
                }
                Repeater {
                    model: view.figureRows
                    Rectangle {
                        readonly property bool caveat: modelData[1] === "conditions"
                        readonly property string value: (processData.revision,
                                                         processData.figure(modelData[1]))
                        width: figuresColumn.width
                        visible: !caveat || value !== ""
                        height: caveat ? caveatText.implicitHeight + 6
                                       : Math.round(view.fontSize * 1.65)
                        color: caveat ? "#fff0f0" : (index % 2 ? "#f4f4f4" : "white")
                        // The caveats the indices below are read with.
                        Text {
                            id: caveatText
                            objectName: parent.caveat ? "txProcessConditions" : ""
                            visible: parent.caveat
                            textFormat: Text.PlainText
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.caveat ? parent.value : ""
                            wrapMode: Text.WordWrap
                            color: "#b00000"
                            font.pixelSize: view.fontSize - 1
                            font.bold: true
                        }
                        Text {
                            visible: !parent.caveat
                            textFormat: Text.PlainText
                            anchors.left: parent.left
                            anchors.leftMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData[0]
                            font.pixelSize: view.fontSize
                        }
                        Text {
                            visible: !parent.caveat
                            objectName: parent.caveat ? "" : "txFigure_" + modelData[1]
                            textFormat: Text.PlainText
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.value
                            font.pixelSize: view.fontSize
                            font.bold: true
                        }
                    }
                }
                Text {
                    width: parent.width
                    leftPadding: 6
                    topPadding: 4
                    visible: !processData.tolerance
                    text: "Контроль допуска выключен: индексы не определены"
                    wrapMode: Text.WordWrap
                    color: "#606060"
                    font.pixelSize: view.fontSize - 2
                }
                Button {
                    objectName: "btProcessReport"
                    text: "Отчёт PDF…"
                    focusPolicy: Qt.NoFocus
                    font.pixelSize: view.fontSize - 1
                    font.capitalization: Font.MixedCase
                    enabled: processData.count > 0
                    x: 4
                    onClicked: view.sigProcessReport()
                }
                CheckBox {
                    objectName: "cbRuleAlarm"
                    text: "Сигнал при нарушении правил"
                    focusPolicy: Qt.NoFocus
                    font.pixelSize: view.fontSize - 1
                    checked: processData.ruleAlarm
                    onToggled: processData.ruleAlarm = checked
                }
                Text {
                    objectName: "txPressGroups"
                    textFormat: Text.PlainText
                    width: parent.width
                    leftPadding: 6
                    visible: text !== ""
                    text: processData.pressText
                    wrapMode: Text.WordWrap
                    color: "#606060"
                    font.pixelSize: view.fontSize - 2
                }
                Text {
                    objectName: "txFrozenLimits"
                    textFormat: Text.PlainText
                    width: parent.width
                    leftPadding: 6
                    visible: processData.frozen
                    text: processData.frozenText
                    wrapMode: Text.WordWrap
                    color: "#a05000"
                    font.pixelSize: view.fontSize - 2
                }
                Row {
                    x: 4
                    spacing: 6
                    Button {
                        objectName: "btFreezeLimits"
                        text: "Зафиксировать границы"
                        focusPolicy: Qt.NoFocus
                        font.pixelSize: view.fontSize - 1
                        font.capitalization: Font.MixedCase
                        enabled: processData.count > 1
                        onClicked: freezePopup.openFor(processData.count)
                    }
                    Button {
                        objectName: "btReleaseLimits"
                        text: "Снять фиксацию"
                        focusPolicy: Qt.NoFocus
                        font.pixelSize: view.fontSize - 1
                        font.capitalization: Font.MixedCase
                        visible: processData.frozen
                        onClicked: view.sigReleaseLimits()
                    }
                }
            }
        }
    }

    Component {
        id: histogramPanel
        ProcessHistogram {
            objectName: "itProcessHistogram"
            data: processData
            fontSize: view.fontSize - 2
        }
    }

    Component {
        id: chartPanel
        Item {
            objectName: "itProcessChartArea"
            ProcessChart {
                id: chart
                objectName: "itProcessChart"
                anchors.fill: parent
                data: processData
                fontSize: view.fontSize - 2
            }
            // Hover with a mouse, tap on a touch screen: the point's number, value and rules.
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                function pick(x, y) {
                    chart.hoverIndex = chart.pointAt(x, y)
                    tip.text = chart.describe(chart.hoverIndex)
                    tip.x = Math.min(Math.max(6, x - tip.width / 2), parent.width - tip.width - 6)
                    tip.y = y > parent.height / 2 ? y - tip.height - 12 : y + 16
                }
                onPositionChanged: pick(mouse.x, mouse.y)
                onPressed: pick(mouse.x, mouse.y)
                // A double click, or a long tap, gives the point a reason.
                function reasonFor(x, y) {
                    var i = chart.pointAt(x, y)
                    if (i >= 0)
                        reasonPopup.openFor(i)
                }
                onDoubleClicked: reasonFor(mouse.x, mouse.y)
                onPressAndHold: reasonFor(mouse.x, mouse.y)
                onExited: {
                    chart.hoverIndex = -1
                    tip.text = ""
                }
                onWheel: chart.offset += (wheel.angleDelta.y > 0 ? 1 : -1)
                                         * Math.max(1, Math.round((chart.endShown()
                                                                  - chart.firstShown()) / 4))
            }
            Rectangle {
                id: tipBox
                visible: tip.text !== ""
                x: tip.x - 4
                y: tip.y - 3
                width: tip.width + 8
                height: tip.height + 6
                color: "#fffff0"
                border.color: "#808080"
                radius: 3
            }
            Text {
                id: tip
                objectName: "txRuleTip"
                textFormat: Text.PlainText
                visible: text !== ""
                font.pixelSize: view.fontSize - 1
                width: Math.min(implicitWidth, parent.width - 12)
                wrapMode: Text.WordWrap
            }
        }
    }

    // The list is one object whichever layout shows it, so a selection survives a resize.
    MeasurementList {
        id: measurementList
        objectName: "measurementList"
        parent: view.wide ? wideListSlot : (tabs.currentIndex === 3 ? narrowSlot : hiddenSlot)
        anchors.fill: parent
        model: view.model
        onDeleteRequested: view.sigDeleteMeasurement(row, jid)
        process: processData
        accuracy: view.accuracy
        rangeMode: view.rangeMode
        tolerance: processData.tolerance
        lowLimit: processData.lowLimit
        highLimit: processData.highLimit
        fontSize: view.fontSize
    }
    Item { id: hiddenSlot; visible: false }

    // ---- big window: figures and list on the left, histogram and chart on the right ----
    Item {
        objectName: "itProcessWide"
        anchors.fill: parent
        visible: view.wide
        Item {
            id: leftColumn
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: Math.max(330, parent.width * 0.32)
            Loader {
                id: wideFigures
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                // As tall as the figures are, so that the list gets the rest.
                height: Math.min(parent.height * 0.55, item ? item.contentHeight + 4 : 0)
                active: view.wide && view.visible
                sourceComponent: figuresPanel
            }
            Item {
                id: wideListSlot
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: wideFigures.bottom
                anchors.topMargin: 6
                anchors.bottom: parent.bottom
            }
        }
        Loader {
            id: wideHistogram
            anchors.left: leftColumn.right
            anchors.leftMargin: 6
            anchors.right: parent.right
            anchors.top: parent.top
            height: parent.height * 0.42
            active: view.wide && view.visible
            sourceComponent: histogramPanel
        }
        Loader {
            anchors.left: leftColumn.right
            anchors.leftMargin: 6
            anchors.right: parent.right
            anchors.top: wideHistogram.bottom
            anchors.topMargin: 6
            anchors.bottom: parent.bottom
            active: view.wide && view.visible
            sourceComponent: chartPanel
        }
    }

    // ---- small window: one panel at a time ----
    Item {
        objectName: "itProcessNarrow"
        anchors.fill: parent
        visible: !view.wide
        TabBar {
            id: tabs
            objectName: "tabProcess"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            Repeater {
                model: ["Показатели", "Гистограмма", "Карта " + view.chartName, "Замеры"]
                TabButton {
                    text: modelData
                    focusPolicy: Qt.NoFocus
                    font.pixelSize: 11
                    font.capitalization: Font.MixedCase
                    leftPadding: 2
                    rightPadding: 2
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        font: parent.font
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: parent.checked ? "#1976d2" : "#606060"
                    }
                }
            }
        }
        Loader {
            id: narrowPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: tabs.bottom
            anchors.bottom: parent.bottom
            active: !view.wide && view.visible && tabs.currentIndex < 3
            sourceComponent: [figuresPanel, histogramPanel, chartPanel][Math.min(2, tabs.currentIndex)]
        }
        Item {
            id: narrowSlot
            anchors.fill: narrowPanel
        }
    }
    // The baseline of frozen limits: a range of the run and the points left out of it.
    Popup {
        id: freezePopup
        objectName: "itFreezePopup"
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(view.width - 8, 420)
        padding: 10
        function openFor(count) {
            tfFreezeFirst.text = "1"
            tfFreezeLast.text = String(count)
            tfFreezeExclude.text = ""
            tfFreezeReason.text = ""
            freezeError.text = ""
            open()
        }
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 4
            Label {
                text: "База границ: замеры серии"
                font.bold: true
                font.pixelSize: view.fontSize
            }
            RowLayout {
                Label { text: "с"; font.pixelSize: view.fontSize }
                TextField {
                    id: tfFreezeFirst
                    objectName: "tfFreezeFirst"
                    Layout.preferredWidth: 70
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1 }
                    font.pixelSize: view.fontSize
                }
                Label { text: "по"; font.pixelSize: view.fontSize }
                TextField {
                    id: tfFreezeLast
                    objectName: "tfFreezeLast"
                    Layout.preferredWidth: 70
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1 }
                    font.pixelSize: view.fontSize
                }
            }
            Label { text: "Исключить замеры (3, 7-9)"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFreezeExclude
                objectName: "tfFreezeExclude"
                Layout.fillWidth: true
                font.pixelSize: view.fontSize
            }
            Label { text: "Причина исключения"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFreezeReason
                objectName: "tfFreezeReason"
                Layout.fillWidth: true
                maximumLength: 500
                font.pixelSize: view.fontSize
            }
            Text {
                id: freezeError
                objectName: "txFreezeError"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.WordWrap
                color: "#c00000"
                font.pixelSize: view.fontSize - 1
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "btFreezeApply"
                    text: "Зафиксировать"
                    font.capitalization: Font.MixedCase
                    onClicked: view.sigFreezeLimits(parseInt(tfFreezeFirst.text) || 0,
                                                    parseInt(tfFreezeLast.text) || 0,
                                                    tfFreezeExclude.text, tfFreezeReason.text)
                }
                Button {
                    text: "Отмена"
                    font.capitalization: Font.MixedCase
                    onClicked: freezePopup.close()
                }
            }
        }
    }
    // Which rows of the run the figures take; empty fields take any.
    Popup {
        id: filterPopup
        objectName: "itFilterPopup"
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(view.width - 8, 420)
        padding: 10
        function openNow() {
            tfFilterLot.text = processFilter.lot
            tfFilterOperator.text = processFilter.operatorName
            tfFilterPartFrom.text = processFilter.partFrom
            tfFilterPartTo.text = processFilter.partTo
            tfFilterFrom.text = processFilter.fromText
            tfFilterTo.text = processFilter.toText
            open()
        }
        function applyNow() {
            processFilter.apply(tfFilterLot.text, tfFilterOperator.text, tfFilterPartFrom.text,
                                tfFilterPartTo.text, tfFilterFrom.text, tfFilterTo.text)
            if (processFilter.error === "")
                close()
        }
        GridLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            columns: 2
            columnSpacing: 6
            rowSpacing: 2
            Label {
                Layout.columnSpan: 2
                text: "Отбор замеров серии"
                font.bold: true
                font.pixelSize: view.fontSize
            }
            Label { text: "Партия"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFilterLot
                objectName: "tfFilterLot"
                Layout.fillWidth: true
                maximumLength: 64
                font.pixelSize: view.fontSize
                onAccepted: filterPopup.applyNow()
            }
            Label { text: "Оператор"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFilterOperator
                objectName: "tfFilterOperator"
                Layout.fillWidth: true
                maximumLength: 64
                font.pixelSize: view.fontSize
                onAccepted: filterPopup.applyNow()
            }
            Label { text: "Детали с"; font.pixelSize: view.fontSize - 1 }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: tfFilterPartFrom
                    objectName: "tfFilterPartFrom"
                    Layout.fillWidth: true
                    maximumLength: 64
                    font.pixelSize: view.fontSize
                    onAccepted: filterPopup.applyNow()
                }
                Label { text: "по"; font.pixelSize: view.fontSize - 1 }
                TextField {
                    id: tfFilterPartTo
                    objectName: "tfFilterPartTo"
                    Layout.fillWidth: true
                    maximumLength: 64
                    font.pixelSize: view.fontSize
                    onAccepted: filterPopup.applyNow()
                }
            }
            Label { text: "Время с"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFilterFrom
                objectName: "tfFilterFrom"
                Layout.fillWidth: true
                maximumLength: 64
                placeholderText: "дд.мм.гггг чч:мм"
                font.pixelSize: view.fontSize
                onAccepted: filterPopup.applyNow()
            }
            Label { text: "по"; font.pixelSize: view.fontSize - 1 }
            TextField {
                id: tfFilterTo
                objectName: "tfFilterTo"
                Layout.fillWidth: true
                maximumLength: 64
                placeholderText: "дд.мм.гггг чч:мм"
                font.pixelSize: view.fontSize
                onAccepted: filterPopup.applyNow()
            }
            Text {
                objectName: "txFilterError"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                textFormat: Text.PlainText
                visible: text !== ""
                text: processFilter.error
                wrapMode: Text.WordWrap
                color: "#c00000"
                font.pixelSize: view.fontSize - 1
            }
            RowLayout {
                Layout.columnSpan: 2
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "btFilterApply"
                    text: "Применить"
                    font.capitalization: Font.MixedCase
                    onClicked: filterPopup.applyNow()
                }
                Button {
                    objectName: "btFilterClear"
                    text: "Сбросить"
                    font.capitalization: Font.MixedCase
                    onClicked: {
                        processFilter.clear()
                        filterPopup.close()
                    }
                }
                Button {
                    text: "Отмена"
                    font.capitalization: Font.MixedCase
                    onClicked: filterPopup.close()
                }
            }
        }
    }
    // A point's reason: one of the usual ones or any text.
    Popup {
        id: reasonPopup
        objectName: "itReasonPopup"
        property int index: -1
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.min(view.width - 8, 420)
        padding: 10
        function openFor(i) {
            index = i
            cbReason.editText = processData.reasonAt(i)
            reasonError.text = ""
            open()
        }
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 4
            Label {
                textFormat: Text.PlainText
                text: "Причина для замера " + (reasonPopup.index + 1)
                font.bold: true
                font.pixelSize: view.fontSize
            }
            ComboBox {
                id: cbReason
                objectName: "cbReason"
                Layout.fillWidth: true
                editable: true
                model: ["смена инструмента", "наладка"]
                font.pixelSize: view.fontSize
                delegate: ItemDelegate {
                    id: reasonEntry
                    width: ListView.view ? ListView.view.width : implicitWidth
                    text: cbReason.textAt(index)
                    highlighted: cbReason.highlightedIndex === index
                    contentItem: Text {
                        text: reasonEntry.text
                        textFormat: Text.PlainText
                        font: reasonEntry.font
                        elide: Text.ElideRight
                    }
                }
            }
            Text {
                id: reasonError
                objectName: "txReasonError"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.WordWrap
                color: "#c00000"
                font.pixelSize: view.fontSize - 1
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "btReasonApply"
                    text: "Записать"
                    font.capitalization: Font.MixedCase
                    onClicked: view.sigSetReason(reasonPopup.index, cbReason.editText)
                }
                Button {
                    text: "Убрать"
                    font.capitalization: Font.MixedCase
                    onClicked: view.sigSetReason(reasonPopup.index, "")
                }
                Button {
                    text: "Отмена"
                    font.capitalization: Font.MixedCase
                    onClicked: reasonPopup.close()
                }
            }
        }
    }
}
