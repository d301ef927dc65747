import QtQuick 2.15
import QtQuick.Controls 2.15

// The smallest scene an indicator window can drive: every name and member the window uses.
Item {
    id: root
    property real scaleX: 1024
    property real scaleY: 768
    width: scaleX
    height: scaleY
    property real measValue: inputIndicator.mTranformFormulaReal
    property real sendData: 0
    property bool setZero: false
    property bool clearMeasdata: false
    property string textcsv: ""
    property int taken: 0

    signal sigChangeFormula()
    signal sigGetDivisionValue()
    signal sigChangeLimit()
    signal sigChangeIndication()
    signal sigClickedSave()
    signal sigAutoSave()
    signal sigSetZeroShift()
    signal sigPeekFile()
    signal sigNameEntered()
    signal sigReleaseData()
    signal sigSendMeasurementMessage()

    function releaseData() {
        taken++
        sendData = measValue
        sigSendMeasurementMessage()
    }
    function openMenu() {}
    onClearMeasdataChanged: if (clearMeasdata) { taken = 0; clearMeasdata = false }

    InputIndicator {
        id: inputIndicator
        messReal: root.indicatorModel ? root.indicatorModel.messReal : 0
    }
    property QtObject indicatorModel: null
    ModelLinks { model: root.indicatorModel; bridge: inputIndicator; scene: root }

    Column {
        TextField { objectName: "tfName"; text: "Индикатор ?"; onTextEdited: root.sigNameEntered() }
        TextField { objectName: "tfFactor1"; text: "1" }
        ComboBox { objectName: "cbListDetect1" }
        TextField { objectName: "tfIncert1"; text: "0" }
        TextField { objectName: "tfFactor2"; text: "1" }
        ComboBox { objectName: "cbListDetect2" }
        TextField { objectName: "tfIncert2"; text: "0" }
        TextField { objectName: "tfDivider"; text: "1" }
        TextField { objectName: "tfPeriod"; text: "0" }
        TextField { objectName: "tfUnitPoint"; text: "5" }
        TextField { objectName: "tfHiLimit"; text: "50" }
        TextField { objectName: "tfLoLimit"; text: "-50" }
        TextField { objectName: "tfPriemka"; text: "0" }
    }

    Item {
        objectName: "statChart"
        property string textcsv: ""
        signal sigClickedPrint()
        signal sigClickedSaveCSV()
        signal sigClickedSaveXLS()
    }
}
