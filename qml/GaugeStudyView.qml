import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Telvo.Study 1.0

// A gauge study in progress: who measures what next in large letters, the cells in their
// order (one is chosen to be measured again by a tap) and, once all are in, the results.
// Its state is the study model's; the window saves and ends it on the signals.
Rectangle {
    id: view

    property QtObject study: null
    signal saveRequested()
    signal closeRequested()
    signal pdfRequested()

    readonly property bool showResults: study !== null && study.complete && !cellsShown
    property bool cellsShown: false

    color: "white"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4

        Text {
            objectName: "txStudyPrompt"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            // Smaller over the results: the charts need the room.
            font.pixelSize: view.showResults ? 18 : Math.max(18, Math.min(30, view.width / 14))
            font.bold: true
            color: study && study.complete ? "#2e7d32" : "#0d47a1"
            text: study ? study.prompt : ""
        }
        Text {
            objectName: "txStudyProgress"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            font.pixelSize: 14
            text: study ? "Замеров " + study.filled + " из " + study.total
                          + (study.complete ? "" : " · нажмите на ячейку, чтобы перемерить")
                        : ""
            wrapMode: Text.WordWrap
        }
        Text {
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#c62828"
            font.pixelSize: 13
            text: study ? study.lastError : ""
        }

        ListView {
            id: cellList
            objectName: "lvStudyCells"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !view.showResults
            clip: true
            model: study ? study.cells : []
            currentIndex: study ? study.current : -1
            ScrollBar.vertical: ScrollBar {}
            onCurrentIndexChanged: positionViewAtIndex(Math.max(0, currentIndex), ListView.Center)
            delegate: Rectangle {
                width: cellList.width
                height: 26
                color: modelData.current ? "#fff59d" : (index % 2 ? "#f5f5f5" : "white")
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width * 0.65
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    text: modelData.appraiser + " · деталь " + modelData.part + " · замер "
                          + modelData.trial
                }
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.bold: true
                    text: modelData.value === "" ? "—" : modelData.value
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: view.study.measureAgain(index)
                }
            }
        }

        Flickable {
            id: results
            objectName: "flStudyResults"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: view.showResults
            clip: true
            contentHeight: resultColumn.implicitHeight
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: resultColumn
                width: parent.width
                spacing: 4
                Text {
                    objectName: "txStudyVerdict"
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 15
                    font.bold: true
                    text: study ? study.verdict : ""
                }
                Button {
                    objectName: "btStudyPdf"
                    text: "Отчёт PDF…"
                    onClicked: view.pdfRequested()
                }
                // The charts, two abreast where the width allows, each tall enough to read.
                Flow {
                    id: charts
                    objectName: "itStudyCharts"
                    width: parent.width
                    spacing: 6
                    readonly property bool wide: width >= 760
                    readonly property real chartWidth: wide ? (width - spacing) / 2 : width
                    // Within the scrolled area where it can, so that a chart is seen whole.
                    readonly property real chartHeight: Math.max(200, Math.min(chartWidth * 0.62,
                                                                               results.height - 8,
                                                                               view.height * 0.45))
                    readonly property int fontSize: wide ? 14 : 11
                    readonly property bool rr: study !== null && !study.type1
                    StudyAverageChart {
                        objectName: "itStudyAverageChart"
                        visible: charts.rr
                        width: charts.chartWidth
                        height: charts.chartHeight
                        fontSize: charts.fontSize
                        study: view.study
                    }
                    StudyRangeChart {
                        objectName: "itStudyRangeChart"
                        visible: charts.rr
                        width: charts.chartWidth
                        height: charts.chartHeight
                        fontSize: charts.fontSize
                        study: view.study
                    }
                    StudyInteractionPlot {
                        objectName: "itStudyInteraction"
                        visible: charts.rr
                        width: charts.chartWidth
                        height: charts.chartHeight
                        fontSize: charts.fontSize
                        study: view.study
                    }
                    StudyRunChart {
                        objectName: "itStudyRunChart"
                        visible: study !== null && study.type1
                        width: charts.wide ? charts.width : charts.chartWidth
                        height: charts.chartHeight
                        fontSize: charts.fontSize
                        study: view.study
                    }
                    // Beside the last chart where two go abreast.
                    Text {
                        objectName: "txStudyResults"
                        width: charts.chartWidth
                        textFormat: Text.PlainText
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: charts.wide ? 14 : 13
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        text: study ? study.results : ""
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                Layout.fillWidth: true
                visible: study !== null && study.complete
                text: view.showResults ? "Замеры" : "Результаты"
                onClicked: view.cellsShown = !view.cellsShown
            }
            Button {
                objectName: "btStudySave"
                Layout.fillWidth: true
                text: "Сохранить"
                onClicked: view.saveRequested()
            }
            Button {
                objectName: "btStudyClose"
                Layout.fillWidth: true
                text: "Завершить"
                onClicked: view.closeRequested()
            }
        }
    }
}
