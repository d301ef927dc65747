import QtQuick 2.15
import QtQuick.Controls 2.15

// A compact check box for the menu pages.
CheckBox {
    implicitHeight: 38
    topPadding: 2
    bottomPadding: 2
}
