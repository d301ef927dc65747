#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class QSettings;

// One indicator's own INI file ("indicator<N>.ini"), addressed by key number with defaults.
class IndSettings : public QObject
{
    Q_OBJECT
public:
    enum Key {
        X = 0,
        Y = 1,
        Width = 2,
        Height = 3,
        FormulaName = 4,
        Scale1 = 5,
        Detect1 = 6,
        Increment1 = 7,
        Scale2 = 8,
        Detect2 = 9,
        Increment2 = 10,
        Divider = 11,
        BeforeSet = 12,
        Dopusk = 13,
        UnitPoint = 14,
        HighLimit = 15,
        LowLimit = 16,
        Priemka = 17,
        Accuracy = 18,
        Period = 19,
        AccurDivision = 20,
        MeasMode = 21,
        TransGauge = 22,
        GroupsF = 23,
        Scf = 24,
        // 25 is not used.
        AutoSaveEnable = 26,
        AutoSaveFile = 27,
        AutoSavePeriod = 28,
        // Range mode, kept by hand in the file and only read: the spread's upper bound
        // (absent: the upper limit) and whether min and max are judged against the limits.
        SpreadLimit = 29,
        RangeCheckPositions = 30,
        // Cpm's target (absent or empty: the middle of the tolerance).
        Nominal = 31,
        // The process chart: subgroups of 2..10 consecutive values (1: I-MR), their spread by
        // s (X-bar-S) rather than R, and the rules in force as bits (1-4 Western Electric,
        // 5-8 Nelson's).
        SubgroupSize = 32,
        SubgroupS = 33,
        ChartRules = 34,
        // What the indicator measures: its name and drawing reference, stamped on each row.
        Characteristic = 35,
        // The alarm when a point breaks a control-chart rule.
        RuleAlarm = 36,
        // Subgroups of the process chart are the presses of record-in-all (the rows of every
        // indicator of its characteristic), not consecutive values.
        SubgroupPresses = 37,
    };

    IndSettings(const QString &fileName, QObject *parent = nullptr);

    QVariant value(int key) const;
    bool contains(int key) const;
    void setValue(int key, const QVariant &value);
    void sync();
    // Key numbers in the order they were written, so the order of a save can be checked (the
    // INI store itself writes its keys sorted).
    const QList<int> &writeLog() const { return writes; }

    static QString keyName(int key);
    static QVariant defaultValue(int key);
    static QString fileNameFor(int number);

private:
    QSettings *settings;
    QList<int> writes;
};
