import QtQuick 2.7
import QtQuick.Controls 2.1
import QtQml.Models 2.2

// The main window's scene. The window fills the list through the str... properties and the
// command property; every operator action leaves as a signal of the root.
Item {
    id: itWin
    objectName: "itWin"

    property real scaleX: 320
    property real scaleY: 480
    property string strSerialNumber: ""
    property string strActive: ""
    property string strNameDetect: ""
    property string strTypeDetect: ""
    property string strDataManuf: ""
    property string strPort: ""
    property string strModbusAddress: ""
    property int iCommand: 0
    // The window's state (search line, buttons, network badge); null in a scene alone.
    property QtObject telvoModel: null
    property string strNetState: telvoModel ? telvoModel.netState : ""
    property bool bNetGood: telvoModel ? telvoModel.netGood : false

    signal sigClickedbtAbout()
    signal sigClickedbtHelp()
    signal sigNewIndicator(string SerialNum)
    signal sigFindDetect()
    signal sigSelectDetectToInit(string SerialNum)
    signal sigClickedTrace()

    width: scaleX
    height: scaleY
    onScaleXChanged: width = scaleX
    onScaleYChanged: height = scaleY

    // Runs inside the window's property write, so each command is done when the write returns.
    onICommandChanged: {
        if (iCommand === 1) {
            lmDetect.clear()
        } else if (iCommand === 2) {
            lmDetect.append({
                "serialNumber": strSerialNumber,
                "activeState": strActive,
                "nameDetect": strNameDetect,
                "typeDetect": strTypeDetect,
                "dataManuf": strDataManuf,
                "port": strPort,
                "modbusAddress": strModbusAddress
            })
        } else if (iCommand === 4) {
            for (var i = 0; i < lmDetect.count; ++i) {
                if (lmDetect.get(i).serialNumber === strSerialNumber) {
                    lmDetect.setProperty(i, "activeState", strActive)
                    lvDetect.forceLayout()
                    break
                }
            }
        }
        iCommand = 0
    }

    ListModel {
        id: lmDetect
        objectName: "lmDetect"
    }

    // The Material button's raised background is drawn by a shader effect, which the software
    // renderer leaves out; this flat one shows the same colours with every renderer.
    component ButtonFace: Rectangle {
        property Button control
        implicitWidth: 64
        implicitHeight: 36
        radius: 2
        color: !control.enabled ? "#ebebeb"
                                : control.down ? "#bdbdbd" : control.hovered ? "#d5d5d5" : "#e0e0e0"
        border.color: "#c8c8c8"
        border.width: 1
    }

    // A button whose caption shrinks to fit instead of being cut, whatever the window size.
    component SceneButton: Button {
        id: control
        padding: 2
        leftPadding: 6
        rightPadding: 6
        background: ButtonFace { control: control }
        contentItem: Text {
            textFormat: Text.PlainText
            text: control.text
            font.family: control.font.family
            font.weight: control.font.weight
            // The captions read as written; the style would upper-case them.
            font.capitalization: Font.MixedCase
            font.pixelSize: Math.max(8, control.height * 0.4)
            fontSizeMode: Text.Fit
            minimumPixelSize: 7
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#212121"
            opacity: control.enabled ? 1.0 : 0.38
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "#fafafa"
    }

    Rectangle {
        id: rectTitle
        objectName: "rectTitle"
        width: itWin.width
        height: itWin.height / 20
        color: "tomato"

        Text {
            id: textTitle
            objectName: "textTitle"
            textFormat: Text.PlainText
            text: "ТЕЛВО"
            font.pixelSize: Math.max(1, rectTitle.height * 0.7)
            font.bold: true
            color: "white"
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
        }

        NetStateBadge {
            text: itWin.strNetState
            good: itWin.bNetGood
            anchors.right: parent.right
            anchors.rightMargin: 4
            height: parent.height
            width: parent.width / 2 - textTitle.width / 2 - 8
            font.pixelSize: Math.max(1, rectTitle.height * 0.45)
        }
    }

    Row {
        id: rowOption
        objectName: "rowOption"
        anchors.top: rectTitle.bottom

        ProgressBar {
            id: pbFind
            objectName: "pbFind"
            from: 0
            to: 1
            value: itWin.telvoModel ? itWin.telvoModel.searchProgress : 0
            padding: 0
            width: itWin.width * 6 / 10
            height: itWin.height / 15

            background: Rectangle {
                implicitWidth: pbFind.width
                implicitHeight: pbFind.height
                width: pbFind.width
                height: pbFind.height
                color: "white"
            }

            contentItem: Item {
                implicitWidth: pbFind.width
                implicitHeight: pbFind.height

                Rectangle {
                    objectName: "rectProgress"
                    anchors.verticalCenter: parent.verticalCenter
                    width: pbFind.visualPosition * pbFind.width
                    height: pbFind.height * 0.8
                    radius: height / 4
                    color: "tomato"
                }

                Text {
                    id: textComment
                    objectName: "textComment"
                    textFormat: Text.PlainText
                    text: itWin.telvoModel ? itWin.telvoModel.searchText : " "
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - (textPercent.visible ? textPercent.width : 0)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Math.max(1, pbFind.height * 0.45)
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 7
                }

                Text {
                    id: textPercent
                    objectName: "textPercent"
                    textFormat: Text.PlainText
                    text: Math.round(pbFind.value * 100) + "%  "
                    visible: pbFind.value !== 0 && pbFind.value !== 1
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: Math.max(1, Math.min(pbFind.height * 0.45, pbFind.width / 12))
                }
            }
        }

        SceneButton {
            id: btHelp
            objectName: "btHelp"
            text: "Помощь"
            width: itWin.width * 3 / 10
            height: itWin.height / 15
            onClicked: itWin.sigClickedbtHelp()
        }

        SceneButton {
            id: btAbout
            objectName: "btAbout"
            text: "A"
            width: itWin.width / 10
            height: itWin.height / 15
            onClicked: itWin.sigClickedbtAbout()
        }
    }

    // What the running search tries now; kind and port names come from the system and the
    // settings, so they are shown as plain text.
    readonly property bool searchKnown: typeof search !== "undefined" && search !== null
    readonly property bool searching: searchKnown && search.running

    Text {
        id: txSearchStep
        objectName: "txSearchStep"
        anchors.top: rowOption.bottom
        width: itWin.width
        height: visible ? Math.max(implicitHeight, itWin.height / 24) : 0
        visible: itWin.searching
        leftPadding: 4
        rightPadding: 4
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        maximumLineCount: 2
        elide: Text.ElideMiddle
        font.pixelSize: Math.max(9, itWin.height / 40)
        color: "#424242"
        text: !itWin.searchKnown ? ""
              : search.stopping ? "Поиск останавливается…"
              : search.step === "" ? "Поиск датчиков…" : "Проверяю: " + search.step
    }

    ListView {
        id: lvDetect
        objectName: "lvDetect"
        anchors.top: txSearchStep.bottom
        anchors.bottom: rowTrace.top
        width: itWin.width
        focus: true
        clip: true
        model: lmDetect
        // The list's texts grow with the window as its buttons do; the default size is 1.
        readonly property real textScale: Math.max(1, Math.min(itWin.width / 320,
                                                               itWin.height / 480))

        header: Rectangle {
            objectName: "rectHeader"
            width: itWin.width
            height: itWin.height / 15
            gradient: Gradient {
                GradientStop { position: 0.0; color: "tomato" }
                GradientStop { position: 0.7; color: "black" }
            }

            Text {
                anchors.centerIn: parent
                text: "Обнаруженные датчики"
                color: "lightgray"
                font.pointSize: 15 * lvDetect.textScale
                font.bold: true
            }
        }

        delegate: Item {
            id: itDetect
            objectName: "itDetect"
            width: itWin.width
            // As tall as its lines need, so that no text is cut at the smallest size.
            height: Math.max(60, colDetect.height + 6) * lvDetect.textScale

            // Room for the text lines left of the button, in the row's own (unscaled) pixels.
            readonly property real textRoom: Math.max(0, (width - btOptions.width - 12)
                                                         / lvDetect.textScale)

            // Drawn larger as a whole, so that the texts keep their sizes for wrapping.
            Column {
                id: colDetect
                x: 4
                width: itDetect.textRoom
                anchors.verticalCenter: parent.verticalCenter
                scale: lvDetect.textScale
                transformOrigin: Item.Left

                // The number and the state; the name has a line of its own below them.
                Flow {
                    width: itDetect.textRoom
                    spacing: 6
                    Text {
                        id: textNumber
                        objectName: "textNumber"
                        textFormat: Text.PlainText
                        text: serialNumber
                        font.pointSize: 14
                        font.bold: true
                        width: Math.min(implicitWidth, itDetect.textRoom)
                        wrapMode: Text.WrapAnywhere
                    }
                    Text {
                        id: textActive
                        objectName: "textActive"
                        textFormat: Text.PlainText
                        text: activeState
                        visible: text !== ""
                        font.pointSize: 10
                        color: "firebrick"
                        height: textNumber.height
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                Text {
                    id: textName
                    objectName: "textName"
                    textFormat: Text.PlainText
                    text: nameDetect
                    visible: text !== ""
                    font.pointSize: 12
                    width: Math.min(implicitWidth, itDetect.textRoom)
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                // Type, date, port and Modbus address side by side while they fit; each
                // one wraps onto the next line rather than being cut.
                Flow {
                    width: itDetect.textRoom
                    spacing: 0 // the gap is the texts' right padding, so lines stay close
                    Text {
                        id: textType
                        objectName: "textType"
                        textFormat: Text.PlainText
                        text: typeDetect
                        visible: text !== ""
                        font.pointSize: 8
                        rightPadding: 6
                        width: Math.min(implicitWidth, itDetect.textRoom)
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Text {
                        id: textDataManuf
                        objectName: "textDataManuf"
                        textFormat: Text.PlainText
                        text: "Изг.: " + dataManuf
                        font.pointSize: 8
                        rightPadding: 6
                        width: Math.min(implicitWidth, itDetect.textRoom)
                        wrapMode: Text.Wrap
                    }
                    Text {
                        id: textPort
                        objectName: "textPort"
                        textFormat: Text.PlainText
                        text: "Порт: " + port
                        font.pointSize: 8
                        rightPadding: 6
                        width: Math.min(implicitWidth, itDetect.textRoom)
                        // Long device paths have no spaces to break at.
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 3
                        elide: Text.ElideMiddle
                    }
                    Text {
                        id: textModbusAddress
                        objectName: "textModbusAddress"
                        textFormat: Text.PlainText
                        text: "Адрес Modbus: " + modbusAddress
                        visible: modbusAddress !== ""
                        font.pointSize: 8
                        width: Math.min(implicitWidth, itDetect.textRoom)
                        wrapMode: Text.Wrap
                    }
                }
            }

            Rectangle {
                id: rectIndicate
                objectName: "rectIndicate"
                anchors.fill: parent
                color: "yellow"
                opacity: 0.2
                Behavior on color {
                    ColorAnimation { duration: 200; easing.type: Easing.InOutQuad }
                }
            }

            MouseArea {
                objectName: "maDetect"
                anchors.fill: parent
                hoverEnabled: true
                onDoubleClicked: itWin.sigNewIndicator(serialNumber)
                onEntered: rectIndicate.color = "tomato"
                onExited: rectIndicate.color = "yellow"
            }

            Button {
                id: btOptions
                objectName: "btOptions"
                text: "Настройки"
                width: itWin.width / 10
                height: 36 * lvDetect.textScale
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.verticalCenter: parent.verticalCenter
                padding: 2
                background: ButtonFace { control: btOptions }
                PlainToolTip {
                    visible: btOptions.hovered
                    text: btOptions.text
                }
                onClicked: itWin.sigSelectDetectToInit(serialNumber)

                readonly property real captionSize: Math.max(9, Math.min(availableHeight * 0.4,
                                                                        16 * lvDetect.textScale))
                TextMetrics {
                    id: optionsMetrics
                    font.pixelSize: btOptions.captionSize
                    text: btOptions.text
                }
                // Too narrow for the word: a gear stands for it, the tool tip says it.
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: optionsMetrics.width <= btOptions.availableWidth ? btOptions.text : "\u2699"
                    font.pixelSize: text === btOptions.text
                                    ? btOptions.captionSize
                                    : Math.min(btOptions.availableWidth, btOptions.availableHeight * 0.6)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: "#212121"
                }
            }
        }
    }

    // Who measures which order, the part the next measurement takes and the last part's
    // verdict. Typed or scanned texts: shown as text, never as markup.
    Row {
        id: rowTrace
        objectName: "rowTrace"
        anchors.bottom: rowCommand.top
        readonly property bool known: typeof trace !== "undefined" && trace !== null
        Text {
            id: textTrace
            objectName: "textTrace"
            leftPadding: 4
            width: itWin.width * 3 / 4
            height: itWin.height / 12
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 2
            wrapMode: Text.Wrap
            font.pixelSize: Math.max(9, itWin.height / 48)
            text: !rowTrace.known ? ""
                  : "Оператор: " + (trace.operatorName || "—") + "   Партия: " + (trace.lot || "—")
                    + "\nДеталь: " + (trace.part || "—")
                    + (trace.lastPart === "" ? "" : "   Последняя: " + trace.lastPart + " — "
                       + (trace.lastVerdict === "out" ? "брак"
                          : trace.lastVerdict === "in" ? "годна" : "без допуска"))
        }
        SceneButton {
            objectName: "btTrace"
            text: "Оператор…"
            width: itWin.width / 4
            height: itWin.height / 12
            onClicked: itWin.sigClickedTrace()
        }
    }

    Row {
        id: rowCommand
        objectName: "rowCommand"
        anchors.bottom: parent.bottom

        SceneButton {
            id: btFind
            objectName: "btFind"
            text: "Поиск датчиков"
            width: itWin.width / 2
            height: itWin.height / 10
            visible: !itWin.searching
            enabled: itWin.telvoModel ? itWin.telvoModel.findEnabled : true
            onClicked: itWin.sigFindDetect()
        }

        // In the search button's place while a search runs: the sensors found so far stay.
        SceneButton {
            id: btStopSearch
            objectName: "btStopSearch"
            text: "Остановить поиск"
            width: itWin.width / 2
            height: itWin.height / 10
            visible: itWin.searching
            enabled: itWin.searching && !search.stopping
            onClicked: search.stop()
        }

        SceneButton {
            id: btIndicator
            objectName: "btIndicator"
            text: "Новый индикатор"
            width: itWin.width / 2
            height: itWin.height / 10
            enabled: itWin.telvoModel ? itWin.telvoModel.indicatorEnabled : true
            onClicked: itWin.sigNewIndicator("Нет")
        }
    }
}
