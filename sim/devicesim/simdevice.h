#pragma once

#include "motion.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

class PtyPort;
class QTimer;
class SimOptions;

// One line of the simulator's protocol on stdout, flushed at once.
void simPrint(const QString &line);

// A simulated device on its own pseudo-terminal: frame pacing, motion, faults, unplugging.
// Subclasses build the bytes of their protocol and answer commands.
class SimDevice : public QObject
{
    Q_OBJECT
public:
    SimDevice(int index, quint32 seed, QObject *parent = nullptr);
    ~SimDevice() override;

    virtual QString kind() const = 0;
    // Common keys shared by every device kind.
    static QStringList commonKeys();
    virtual bool configure(const SimOptions &options, QString *error);

    // Opens a fresh pty and announces it with a DEVICE line.
    bool plug(QString *error);
    void unplug(int replugMs);

    // "NAME" or "NAME:N" (the next N occurrences only); "none" clears every fault.
    bool applyFault(const QString &spec, QString *error);
    void setFixedValue(double v) { motion.setFixed(v); }
    bool setMotion(const QString &spec, QString *error) { return motion.parse(spec, error); }
    virtual bool press(int ms, QString *error);

protected:
    virtual QByteArray frame(qint64 ms) = 0;
    virtual int lineBaud() const = 0;
    virtual int splitAt() const = 0;
    virtual bool streaming() const { return true; }
    virtual void handleInput(const QByteArray &data) { Q_UNUSED(data) }
    virtual QStringList faultNames() const;

    void rateDefault(double framesPerSecond) { rate = framesPerSecond; }
    qint64 now() const { return clock.elapsed(); }
    // Starts the frame count afresh, as after a command that starts the stream.
    void restartFrames();
    bool hasFault(const QString &name) const { return faults.contains(name); }
    // True when the fault is active; uses up one of a counted fault.
    bool takeFault(const QString &name);
    // A line set to the wrong speed turns every byte into noise, in both directions.
    bool lineMatches() const;
    // Sends bytes as the device would; the backlog limit drops frames nobody reads.
    void send(QByteArray bytes, bool isFrame);
    void event(const QString &text);

    int index;
    Motion motion;
    QRandomGenerator rng;
    PtyPort *port;

private slots:
    void tick();
    void onReceived(const QByteArray &data);
    void onWritable();

private:
    QByteArray noise(int n);

    double rate = 10;
    int backlogLimit = 4096;
    bool strict = true;
    QString link;
    QElapsedTimer clock;
    qint64 framesSent = 0;
    qint64 framesStart = 0;
    qint64 dropped = 0;
    QTimer *timer;
    QHash<QString, int> faults; // remaining uses, -1 = until cleared
    QByteArray splitRest;
};
