import QtQuick 2.15
import QtMultimedia 5.15

// The alarm's tone. A file of its own so that the sound back end is loaded with the first
// alarm, not with every scene.
Audio {
    objectName: "audioAlarm"
    source: "qrc:/1kHz_44100Hz_16bit_05sec.wav"
    autoLoad: false
    loops: Audio.Infinite
}
