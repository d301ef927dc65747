#pragma once

#include "decimaltext.h"

#include <QObject>

// The scenes' way to what a record keeps of a value they show (shownValue): the table, the
// chart and the post take the decimal of the digits, so every record reads as the screen did.
// QML: "import Telvo.Digits 1.0", Decimals.shown(value, decimals).
class SceneDecimals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE double shown(double value, int decimals) const
    {
        return shownValue(value, decimals);
    }
};

// Makes the singleton known to QML (part of registerSceneTypes).
void registerSceneDecimals();
