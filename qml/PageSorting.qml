import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Menu page 4, the sorting (its levels follow the tolerance limits): made when the page is
// opened, gone when it is left.
MenuPage {
    objectName: "pageSorting"
    IndCheck {
        box: cbSortFormula
        text: "Сортировка"
    }
    GridLayout {
        columns: 2
        rowSpacing: 0
        Label { text: "ВПО" }
        IndField {
            field: tfHiLevelF
            Layout.preferredWidth: 140
        }
        Label { text: "НПО" }
        IndField {
            field: tfLoLevelF
            Layout.preferredWidth: 140
        }
        Label { text: "Количество групп" }
        RowLayout {
            spacing: 2
            Button {
                text: "<"
                implicitWidth: 40
                onClicked: btGroupsDown.clicked()
            }
            IndField {
                field: countGroupsF
                Layout.preferredWidth: 56
                horizontalAlignment: TextInput.AlignHCenter
                inputMethodHints: Qt.ImhDigitsOnly
                validator: IntValidator { bottom: 0; top: 100 }
            }
            Button {
                text: ">"
                implicitWidth: 40
                onClicked: btGroupsUp.clicked()
            }
        }
        Label { text: "Интервал" }
        Label { textFormat: Text.PlainText; text: intervalF.text }
    }
}
