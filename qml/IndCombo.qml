import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A list for the menu pages: wide enough for its longest entry, and a pop-up with a plain
// background (the style's shadowed one is drawn as nothing by the software renderer). It
// shows the scene's list `list` (a PageList) and sets its choice.
ComboBox {
    id: control

    property QtObject list: null

    // Assigned, not bound: a new model resets the box's own index, the list's stays.
    function pull() {
        if (!list)
            return
        model = list.model
        currentIndex = list.currentIndex
    }
    onListChanged: pull()
    Component.onCompleted: {
        pull()
        if (list)
            list.control = control
    }
    Connections {
        target: control.list
        function onModelChanged() { control.pull() }
        function onCurrentIndexChanged() { control.currentIndex = control.list.currentIndex }
    }
    onActivated: {
        if (list)
            list.currentIndex = index
    }

    FontMetrics {
        id: metrics
        font: control.font
    }
    // The sensor lists stretch with the page instead.
    property bool fitEntries: true
    readonly property real widestEntry: {
        var m = control.model // a new model is measured again
        var n = control.count
        var w = 0
        for (var i = 0; i < n; ++i)
            w = Math.max(w, metrics.advanceWidth(control.textAt(i)))
        return w
    }
    // The content's own left margin comes on top of the padding.
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            (fitEntries ? Math.ceil(widestEntry) + 16 : implicitContentWidth)
                            + leftPadding + rightPadding)

    // The entries are sensor names and the like, from outside: shown as plain text, in the
    // style's own entry otherwise.
    delegate: MenuItem {
        id: entry
        width: ListView.view.width
        text: control.textAt(index)
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: !entry.enabled ? entry.Material.hintTextColor
                                  : control.currentIndex === index ? entry.Material.accentColor
                                                                   : entry.Material.foreground
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    popup.background: Rectangle {
        color: "white"
        border.color: "#bdbdbd"
        radius: 2
    }
}
