import QtQuick 2.15
import QtQuick.Controls 2.15

// A compact check box for the menu pages; a label of two lines keeps both.
CheckBox {
    implicitHeight: Math.max(38, implicitContentHeight + topPadding + bottomPadding)
    topPadding: 2
    bottomPadding: 2
}
