import QtQuick 2.15

// What a menu page's control holds, kept by the scene while the page does not exist: the
// window and the scene read and write this; the page's control, while it is shown, mirrors it.
QtObject {
    property string text
    property bool checked: false
    property bool enabled: true
    signal clicked()
    signal toggled()

    function toggle() { checked = !checked }
}
