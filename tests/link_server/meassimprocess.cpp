#include "meassimprocess.h"

#include <QFile>
#include <QMap>
#include <QTest>
#include <QTextCodec>

MeasSimProcess::MeasSimProcess(QObject *parent) : QObject(parent)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&process, &QProcess::readyReadStandardOutput, this, &MeasSimProcess::readOutput);
}

MeasSimProcess::~MeasSimProcess()
{
    quit();
}

void MeasSimProcess::readOutput()
{
    pending.append(process.readAllStandardOutput());
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
        received.append(pending.left(nl).trimmed());
        pending.remove(0, nl + 1);
    }
}

bool MeasSimProcess::start(const QString &program, const QStringList &args, int timeoutMs)
{
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs))
        return false;
    return !waitLine("READY", 0, timeoutMs).isNull();
}

QByteArray MeasSimProcess::waitLine(const QByteArray &prefix, int from, int timeoutMs)
{
    QByteArray found;
    (void)QTest::qWaitFor(
        [&]() {
            for (int i = from; i < received.size(); ++i) {
                if (received.at(i).startsWith(prefix)) {
                    found = received.at(i);
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

bool MeasSimProcess::command(const QByteArray &line, int timeoutMs)
{
    const int from = received.size();
    process.write(line + '\n');
    return !waitLine("OK " + line, from, timeoutMs).isNull();
}

QMap<QByteArray, QByteArray> MeasSimProcess::stats()
{
    QMap<QByteArray, QByteArray> out;
    const int from = received.size();
    process.write("stats\n");
    const QByteArray line = waitLine("STATS ", from);
    const QList<QByteArray> w = line.split(' ');
    for (int i = 1; i + 1 < w.size(); i += 2)
        out.insert(w[i], w[i + 1]);
    return out;
}

QList<QByteArray> MeasSimProcess::linesStartingWith(const QByteArray &prefix) const
{
    QList<QByteArray> out;
    for (const QByteArray &l : received) {
        if (l.startsWith(prefix))
            out.append(l);
    }
    return out;
}

void MeasSimProcess::quit()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
}

QStringList measLogLines()
{
    QFile file(QStringLiteral("telvo.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QTextCodec::codecForName("Windows-1251")->toUnicode(file.readAll());
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
