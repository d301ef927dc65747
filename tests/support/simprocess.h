#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Runs one simulator of sim/ for a test: starts it, collects its "DEVICE <kind> <path>"
// lines up to "READY", lets the test send stdin commands and wait for later lines, and
// stops it (SIGTERM, then kill). The simulator also gets --stdin-quit, so it cannot
// outlive a test that crashes.
class SimProcess : public QObject
{
    Q_OBJECT
public:
    struct Device {
        QString kind;
        QString path;
    };

    explicit SimProcess(QObject *parent = nullptr);
    ~SimProcess() override;

    // program: a name under build/sim (e.g. "devicesim") or an absolute path.
    bool start(const QString &program, const QStringList &arguments, int timeoutMs = 20000);
    void stop();
    bool isRunning() const;

    const QList<Device> &devices() const { return announced; }
    QString path(int index) const { return announced.value(index).path; }
    QString errorString() const { return error; }

    // Sends one stdin command and waits for its "OK" (true) or "ERROR ..." (false) answer.
    bool command(const QString &line, int timeoutMs = 10000);
    // Waits for a stdout line that starts with prefix, newer than the last one this call
    // returned (lines printed while a command ran count too); the line, or "" on timeout.
    QString waitForLine(const QString &prefix, int timeoutMs = 10000);
    // Every stdout line after READY so far.
    const QStringList &lines() const { return received; }

private slots:
    void readOutput();

private:
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    QProcess process;
    QByteArray partial;
    QList<Device> announced;
    QStringList received;
    int consumed = 0;
    bool ready = false;
    QString error;
};
