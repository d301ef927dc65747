import QtQuick 2.15
import QtQuick.Controls 2.15

// A text field compact enough for the pages to fit the window's minimum size.
TextField {
    implicitHeight: 36
    topPadding: 4
    bottomPadding: 8
    selectByMouse: true
}
