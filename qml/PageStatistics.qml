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
}
