import QtQuick 2.15
import QtQuick.Controls 2.15

// A text field compact enough for the pages to fit the window's minimum size. It shows and
// edits the scene's value `field` (a PageValue).
TextField {
    property QtObject field: null

    text: field ? field.text : ""
    enabled: field ? field.enabled : true
    onTextChanged: {
        if (field)
            field.text = text
    }
    implicitHeight: 36
    topPadding: 4
    bottomPadding: 8
    selectByMouse: true
}
