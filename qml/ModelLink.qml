import QtQuick 2.15

// Keeps one property of a scene object equal to the window's model of the same name: the
// model's value is shown, and what the scene writes there (the operator's entry) goes back.
QtObject {
    id: link
    property QtObject model: null
    property QtObject target: null
    property string name: ""
    property bool back: true
    // A scene that does not declare the name keeps without it.
    property bool present: false

    readonly property Binding shown: Binding {
        target: link.target
        property: link.name
        value: link.model ? link.model[link.name] : undefined
        when: link.present && link.model !== null
    }

    function push() {
        if (link.model && link.model[link.name] !== link.target[link.name])
            link.model[link.name] = link.target[link.name]
    }

    Component.onCompleted: {
        present = target !== null && name !== "" && target[name] !== undefined
        if (present && back)
            target[name + "Changed"].connect(push)
    }
}
