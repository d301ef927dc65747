import QtQuick 2.15
import QtQml.Models 2.15

// An indicator scene's link to the window's IndicatorModel: the bridge's and the root's
// properties of the model's names follow it. Without a model (a scene test) they stay the
// scene's own.
QtObject {
    id: links
    property QtObject model: null
    property QtObject bridge: null
    property QtObject scene: null

    readonly property Instantiator bridgeLinks: Instantiator {
        model: links.model ? links.model.bridgeLinks : []
        delegate: ModelLink {
            model: links.model
            target: links.bridge
            name: modelData
            back: links.model.shownOnly.indexOf(modelData) < 0
        }
    }
    readonly property Instantiator rootLinks: Instantiator {
        model: links.model ? links.model.rootLinks : []
        delegate: ModelLink {
            model: links.model
            target: links.scene
            name: modelData
            back: links.model.shownOnly.indexOf(modelData) < 0
        }
    }
}
