import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Menu page 6: a gauge study is set up here; its order is shown before it starts. What is
// typed lives on in the scene's studySetup while the page comes and goes.
MenuPage {
    id: page
    objectName: "pageStudy"
    spacing: 2

    readonly property var setup: root.studySetup
    readonly property bool type1: kind.currentIndex === 1

    function number(text) {
        var t = String(text).trim().replace(",", ".")
        return t === "" ? NaN : Number(t)
    }
    function keep() {
        root.studySetup = {
            "kind": kind.currentIndex, "parts": parts.value, "appraisers": appraisers.value,
            "trials": trials.value, "names": names.text, "random": random.checked,
            "reference": reference.text, "tolerance": tolerance.text,
            "cgShare": cgShare.text, "cgSpread": cgSpread.text,
            "cgkShare": cgkShare.text, "cgkSpread": cgkSpread.text
        }
        if (root.studyModel)
            root.studyModel.plan(type1, parts.value, names.text, appraisers.value, trials.value,
                                 random.checked)
    }
    Component.onCompleted: keep()

    RowLayout {
        id: kind
        property int currentIndex: page.setup.kind
        Layout.fillWidth: true
        Repeater {
            model: ["Gauge R&R", "Тип 1 (Cg, Cgk)"]
            RadioButton {
                objectName: index === 0 ? "rbStudyGrr" : "rbStudyType1"
                text: modelData
                checked: kind.currentIndex === index
                onClicked: {
                    kind.currentIndex = index
                    trials.value = index === 1 ? 50 : 3
                    page.keep()
                }
            }
        }
    }
    GridLayout {
        columns: 2
        rowSpacing: 0
        Layout.fillWidth: true
        Label { text: "Деталей"; visible: !page.type1; Layout.fillWidth: true }
        SpinBox {
            id: parts
            objectName: "sbStudyParts"
            visible: !page.type1
            from: 2; to: 15
            value: page.setup.parts
            onValueModified: page.keep()
        }
        Label { text: "Операторов"; visible: !page.type1; Layout.fillWidth: true }
        SpinBox {
            id: appraisers
            objectName: "sbStudyAppraisers"
            visible: !page.type1
            from: 2; to: 4
            value: page.setup.appraisers
            onValueModified: page.keep()
        }
        Label { text: page.type1 ? "Замеров эталона" : "Замеров каждой детали"; Layout.fillWidth: true }
        SpinBox {
            id: trials
            objectName: "sbStudyTrials"
            from: page.type1 ? 25 : 2; to: page.type1 ? 50 : 3
            value: page.setup.trials
            onValueModified: page.keep()
        }
        Label { text: page.type1 ? "Оператор" : "Имена операторов\n(через запятую)"; Layout.fillWidth: true }
        TextField {
            id: names
            objectName: "tfStudyNames"
            Layout.preferredWidth: 150
            placeholderText: page.type1 ? "A" : "A, B, C"
            text: page.setup.names
            selectByMouse: true
            onEditingFinished: page.keep()
        }
        Label { text: "Эталон xm"; visible: page.type1; Layout.fillWidth: true }
        TextField {
            id: reference
            objectName: "tfStudyReference"
            visible: page.type1
            Layout.preferredWidth: 150
            text: page.setup.reference
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
        Label { text: "Допуск T (ширина)"; Layout.fillWidth: true }
        TextField {
            id: tolerance
            objectName: "tfStudyTolerance"
            Layout.preferredWidth: 150
            text: page.setup.tolerance
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
    }
    // Cg = share of T / (spread · s), Cgk = (share of T − |bias|) / (spread · s).
    GridLayout {
        objectName: "itStudyShares"
        visible: page.type1
        columns: 3
        rowSpacing: 0
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Label { text: "Доля T, %"; Layout.preferredWidth: 90 }
        Label { text: "Разброс, s"; Layout.preferredWidth: 90 }
        Label { text: "Cg"; Layout.fillWidth: true }
        TextField {
            id: cgShare
            objectName: "tfStudyCgShare"
            Layout.preferredWidth: 90
            text: page.setup.cgShare
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
        TextField {
            id: cgSpread
            objectName: "tfStudyCgSpread"
            Layout.preferredWidth: 90
            text: page.setup.cgSpread
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
        Label { text: "Cgk"; Layout.fillWidth: true }
        TextField {
            id: cgkShare
            objectName: "tfStudyCgkShare"
            Layout.preferredWidth: 90
            text: page.setup.cgkShare
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
        TextField {
            id: cgkSpread
            objectName: "tfStudyCgkSpread"
            Layout.preferredWidth: 90
            text: page.setup.cgkSpread
            selectByMouse: true
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            onEditingFinished: page.keep()
        }
    }
    CheckBox {
        id: random
        objectName: "cbStudyRandom"
        visible: !page.type1
        text: "Случайный порядок деталей"
        checked: page.setup.random
        onToggled: page.keep()
    }
    Label { text: "Порядок замеров:"; font.bold: true }
    Text {
        objectName: "txStudyOrder"
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        text: root.studyModel ? root.studyModel.plannedOrder : ""
    }
    Text {
        Layout.fillWidth: true
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: "#c62828"
        text: root.studyModel && root.studyModel.active
              ? "Идёт исследование: его нужно завершить, чтобы начать новое"
              : (root.studyModel ? root.studyModel.lastError : "")
    }
    Button {
        objectName: "btStudyStart"
        Layout.fillWidth: true
        enabled: root.studyModel !== null && !root.studyModel.active
        text: "Начать исследование"
        onClicked: {
            page.keep()
            if (root.studyModel.start(page.number(reference.text), page.number(tolerance.text),
                                      inputIndicator.messUnit, page.number(cgShare.text) / 100,
                                      page.number(cgSpread.text),
                                      page.number(cgkShare.text) / 100,
                                      page.number(cgkSpread.text)))
                root.closeMenuLater()
        }
    }
}
