#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>

class QWidget;
class Traceability;

// A barcode scanner is a keyboard that types a part number fast and ends it with Enter. On
// the windows it watches, a run of such keys ending in Enter sets the part number, and that
// Enter takes no measurement; keys typed by hand (slower) and a lone Enter pass as before.
// Keys a text field takes (the operator typing in it) never reach it.
class PartScanner : public QObject
{
    Q_OBJECT
public:
    // Keys of one scan come at most this far apart; a hand types slower.
    static constexpr int MaxGapMs = 50;
    static constexpr int MinChars = 2;

    explicit PartScanner(Traceability *trace, QObject *parent = nullptr);
    void watch(QWidget *window);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchHandle(QWidget *window);
    bool key(QEvent *event);
    static bool typingInField();

    Traceability *trace;
    QString typed;
    QElapsedTimer sinceKey;
    ulong lastStamp = 0;
    bool eatEnter = false;
    QSet<QObject *> handles; // the windows' platform windows watched
    // The event last handled where the system delivered it: the same one passed on to the
    // widgets is not counted twice.
    const QEvent *seen = nullptr;
    int seenType = 0;
    int seenKey = 0;
    ulong seenStamp = 0;
};
