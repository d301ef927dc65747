import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Menu page 2, the tolerance: made when the page is opened, gone when it is left.
MenuPage {
    objectName: "pageTolerance"
    IndCheck {
        box: cbDopusk
        text: "Контроль допуска"
    }
    GridLayout {
        columns: 2
        Layout.fillWidth: true
        enabled: cbDopusk.checked
        rowSpacing: 0
        Label {
            text: "\nВерхнее предельное отклонение   "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfHiLimit
            Layout.preferredWidth: 140
        }
        Label {
            text: "\nНижнее предельное отклонение   "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfLoLimit
            Layout.preferredWidth: 140
        }
        Label {
            text: "\nПриемочная граница    "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndField {
            field: tfPriemka
            Layout.preferredWidth: 140
        }
        Label {
            text: "\nНоминал (для Cpm)   "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        // Empty: the middle of the tolerance.
        TextField {
            objectName: "tfNominal"
            Layout.preferredWidth: 140
            placeholderText: "середина"
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            text: isFinite(inputIndicator.nominal) ? String(inputIndicator.nominal) : ""
            onEditingFinished: {
                var t = text.trim().replace(",", ".")
                var v = t === "" ? NaN : Number(t)
                inputIndicator.nominal = isFinite(v) ? v : NaN
                text = isFinite(inputIndicator.nominal) ? String(inputIndicator.nominal) : ""
            }
        }
        Label {
            text: "\nЗвуковое оповещение   "
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        IndCombo {
            list: cbSoundAlert
            Layout.preferredWidth: Math.max(140, implicitWidth)
        }
    }
}
