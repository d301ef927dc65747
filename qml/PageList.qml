import QtQuick 2.15

// A menu page's list (its entries and choice), kept while the page does not exist.
QtObject {
    property var model: []
    property int currentIndex: 0
    readonly property int count: model ? model.length : 0
    readonly property string currentText: textAt(currentIndex)
    // The list on its page while that is shown.
    property Item control: null
    readonly property var popup: control ? control.popup : null

    function textAt(i) {
        return i >= 0 && i < count ? String(model[i]) : ""
    }
}
