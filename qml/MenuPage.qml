import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A menu page: a column of controls that scrolls vertically when the window is too low.
Flickable {
    id: page

    default property alias content: column.data
    property alias spacing: column.spacing

    clip: true
    contentWidth: width // the page never scrolls sideways; its column fits
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: page.width - 16
        // Followed, not bound: a new page's wrapped labels change the column's height while
        // it is first laid out, which a binding would take for a loop.
        onImplicitHeightChanged: page.contentHeight = implicitHeight + 16
        Component.onCompleted: page.contentHeight = implicitHeight + 16
    }
}
