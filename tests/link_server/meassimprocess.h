#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

// A server process for the tests (our simulator or the pymodbus peer): started with
// arguments, ready once it printed READY; stdout is kept line by line.
class MeasSimProcess : public QObject
{
    Q_OBJECT
public:
    explicit MeasSimProcess(QObject *parent = nullptr);
    ~MeasSimProcess() override;

    bool start(const QString &program, const QStringList &args, int timeoutMs = 15000);
    // Sends one command line and waits for its "OK <line>" answer.
    bool command(const QByteArray &line, int timeoutMs = 10000);
    // Waits for a line starting with the prefix, after the first `from` lines.
    QByteArray waitLine(const QByteArray &prefix, int from = 0, int timeoutMs = 10000);
    // The simulator's STATS line as key -> value (lists as text).
    QMap<QByteArray, QByteArray> stats();
    void quit();

    QList<QByteArray> lines() const { return received; }
    QList<QByteArray> linesStartingWith(const QByteArray &prefix) const;
    int lineCount() const { return received.size(); }

private:
    void readOutput();

    QProcess process;
    QByteArray pending;
    QList<QByteArray> received;
};

// The lines of telvo.log in the working directory, decoded from Windows-1251.
QStringList measLogLines();
