import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Menu page 5, the statistics: made when the page is opened, gone when it is left.
MenuPage {
    objectName: "pageStatistics"
    spacing: 0
    IndCheck {
        box: cbStatistic
        text: "Режим отображения графика"
    }
    IndCheck {
        box: cbProcess
        text: "Статистика процесса: Cp, Cpk,\nгистограмма, карта I-MR, замеры"
    }
    IndCheck {
        box: cbHand
        text: "Ручная фиксация измерений"
    }
    IndCheck {
        box: cbAutomatic
        text: "Автоматическая фиксация измерений"
    }
    GridLayout {
        columns: 2
        rowSpacing: 0
        Layout.fillWidth: true
        Label {
            text: "\nШирина окна графика, с"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfSumPoint
            Layout.preferredWidth: 110
            validator: IntValidator { bottom: 10; top: 1000 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
        Label {
            text: "\nКоличество точек"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfPointCount
            Layout.preferredWidth: 110
            validator: IntValidator { bottom: 10; top: 1000000 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
        Label {
            text: "\nИнтервал измерений, мс"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfStatPeriod
            Layout.preferredWidth: 110
            validator: IntValidator { bottom: 100; top: 10000 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
        Label {
            text: "\nПродолжительность измерений, с  "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfMeasLen
            Layout.preferredWidth: 110
            validator: IntValidator { bottom: 10; top: 90000 }
            inputMethodHints: Qt.ImhDigitsOnly
        }
    }
    // The process chart: individuals or subgroups (consecutive measurements, or the presses of
    // record-in-all), and the rules
    // a point is judged by (1-4 always; Nelson's 5-8 as chosen).
    GridLayout {
        columns: 2
        rowSpacing: 0
        Layout.fillWidth: true
        Label {
            text: "\nКарта процесса"
            Layout.fillWidth: true
        }
        ComboBox {
            objectName: "cbProcessChart"
            Layout.preferredWidth: 110
            Layout.maximumWidth: 110
            model: ["I-MR", "X̄-R", "X̄-S"]
            delegate: ItemDelegate {
                width: ListView.view.width
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: modelData
                    font: parent.font
                    verticalAlignment: Text.AlignVCenter
                }
            }
            currentIndex: inputIndicator.subgroupSize < 2 ? 0 : (inputIndicator.subgroupS ? 2 : 1)
            onActivated: {
                inputIndicator.subgroupS = index === 2
                if (index === 0)
                    inputIndicator.subgroupSize = 1
                else if (inputIndicator.subgroupSize < 2)
                    inputIndicator.subgroupSize = 5
            }
        }
        Label {
            text: "\nРазмер подгруппы"
            Layout.fillWidth: true
            enabled: inputIndicator.subgroupSize >= 2
        }
        SpinBox {
            objectName: "sbSubgroupSize"
            Layout.preferredWidth: 110
            Layout.maximumWidth: 110
            from: 2
            to: 10
            // A press makes a subgroup of as many rows as indicators took part.
            enabled: inputIndicator.subgroupSize >= 2 && !inputIndicator.subgroupPresses
            value: Math.max(2, inputIndicator.subgroupSize)
            onValueModified: inputIndicator.subgroupSize = value
        }
        Label {
            text: "\nПодгруппы"
            Layout.fillWidth: true
            enabled: inputIndicator.subgroupSize >= 2
        }
        ComboBox {
            objectName: "cbSubgroupKind"
            Layout.preferredWidth: 110
            Layout.maximumWidth: 110
            enabled: inputIndicator.subgroupSize >= 2
            model: ["подряд", "запись во всех"]
            delegate: ItemDelegate {
                width: ListView.view.width
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: modelData
                    font: parent.font
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignVCenter
                }
            }
            currentIndex: inputIndicator.subgroupPresses ? 1 : 0
            onActivated: inputIndicator.subgroupPresses = index === 1
        }
    }
    Repeater {
        model: [[16, "Правило 5: 6 точек подряд растут или падают"],
                [32, "Правило 6: 14 точек подряд чередуются"],
                [64, "Правило 7: 15 точек подряд в пределах 1σ"],
                [128, "Правило 8: 8 точек подряд дальше 1σ по обе стороны"]]
        CheckBox {
            objectName: "cbRule" + (index + 5)
            // As wide as the page, the text wrapped: never wider.
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: modelData[1]
            checked: (inputIndicator.chartRules & modelData[0]) !== 0
            onToggled: inputIndicator.chartRules = checked
                       ? (inputIndicator.chartRules | modelData[0])
                       : (inputIndicator.chartRules & ~modelData[0])
            topPadding: 2
            bottomPadding: 2
            contentItem: Text {
                textFormat: Text.PlainText
                text: parent.text
                font: parent.font
                leftPadding: parent.indicator.width + parent.spacing
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
            }
        }
    }
}
