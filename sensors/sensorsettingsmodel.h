#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// What a sensor settings window shows of its sensor: the identity and range texts and the
// calibration table, filled once, and the live raw count. Owned by the window; its scene binds
// to it. The sensor's name is not here: it is the scene's own field, edited by the operator.
class SensorSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serialNumber READ serialNumber NOTIFY filled)
    Q_PROPERTY(QString typeName READ typeName NOTIFY filled)
    Q_PROPERTY(QString port READ port NOTIFY filled)
    Q_PROPERTY(QString manufactured READ manufactured NOTIFY filled)
    Q_PROPERTY(QString modbusAddress READ modbusAddress NOTIFY filled)
    Q_PROPERTY(QString periods READ periods NOTIFY filled)
    Q_PROPERTY(QString range READ range NOTIFY filled)
    Q_PROPERTY(QString zeroRange READ zeroRange NOTIFY filled)
    Q_PROPERTY(QString presetRange READ presetRange NOTIFY filled)
    Q_PROPERTY(QString unit READ unit NOTIFY filled)
    // Row i of the table, +10 first; a table read incompletely has fewer rows than 21.
    Q_PROPERTY(QStringList values READ values NOTIFY filled)
    Q_PROPERTY(QStringList counts READ counts NOTIFY filled)
    // Bit i set: the sensor uses point i; the others are shown greyed.
    Q_PROPERTY(int pointMask READ pointMask NOTIFY filled)
    Q_PROPERTY(QString currentCount READ currentCount NOTIFY currentCountChanged)
    // Empty: the scene's own picture.
    Q_PROPERTY(QString logo READ logo NOTIFY logoChanged)
public:
    struct Texts {
        QString serialNumber;
        QString typeName;
        QString port;
        QString manufactured;
        QString modbusAddress;
        QString periods;
        QString range;
        QString zeroRange;
        QString presetRange;
        QString unit;
        QStringList values;
        QStringList counts;
        int pointMask = -1;
    };

    explicit SensorSettingsModel(QObject *parent = nullptr);

    void fill(const Texts &texts);
    void setCurrentCount(const QString &count);
    void setLogo(const QString &url);

    QString serialNumber() const { return t.serialNumber; }
    QString typeName() const { return t.typeName; }
    QString port() const { return t.port; }
    QString manufactured() const { return t.manufactured; }
    QString modbusAddress() const { return t.modbusAddress; }
    QString periods() const { return t.periods; }
    QString range() const { return t.range; }
    QString zeroRange() const { return t.zeroRange; }
    QString presetRange() const { return t.presetRange; }
    QString unit() const { return t.unit; }
    QStringList values() const { return t.values; }
    QStringList counts() const { return t.counts; }
    int pointMask() const { return t.pointMask; }
    QString currentCount() const { return count; }
    QString logo() const { return logoUrl; }

signals:
    void filled();
    void currentCountChanged();
    void logoChanged();

private:
    Texts t;
    QString count;
    QString logoUrl;
};
