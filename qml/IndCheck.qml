import QtQuick 2.15
import QtQuick.Controls 2.15

// A compact check box for the menu pages; a label of two lines keeps both. It shows and sets
// the scene's value `box` (a PageValue).
CheckBox {
    property QtObject box: null

    checked: box ? box.checked : false
    enabled: box ? box.enabled : true
    onCheckedChanged: {
        if (box)
            box.checked = checked
    }
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    topPadding: 2
    bottomPadding: 2
}
