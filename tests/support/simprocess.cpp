#include "simprocess.h"

#include "testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <functional>

SimProcess::SimProcess(QObject *parent) : QObject(parent)
{
    // Diagnostics of the simulator show up in the test's own output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&process, &QProcess::readyReadStandardOutput, this, &SimProcess::readOutput);
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    stop();
    announced.clear();
    received.clear();
    partial.clear();
    consumed = 0;
    ready = false;
    error.clear();
    const QString exe = QDir::isAbsolutePath(program) ? program : testenv::simPath(program);
    QStringList args = arguments;
    if (!args.contains(QStringLiteral("--stdin-quit")))
        args << QStringLiteral("--stdin-quit");
    process.start(exe, args);
    if (!process.waitForStarted(timeoutMs)) {
        error = QStringLiteral("%1 did not start: %2").arg(exe, process.errorString());
        return false;
    }
    const bool ok =
        waitUntil([this] { return ready || process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ready) {
        error =
            ok ? QStringLiteral("%1 exited (code %2) before READY").arg(exe).arg(process.exitCode())
               : QStringLiteral("%1 sent no READY within %2 ms").arg(exe).arg(timeoutMs);
        stop();
        return false;
    }
    return true;
}

void SimProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool SimProcess::isRunning() const
{
    return process.state() == QProcess::Running;
}

bool SimProcess::command(const QString &line, int timeoutMs)
{
    if (!isRunning())
        return false;
    const int from = received.size();
    process.write(line.toUtf8() + '\n');
    int answer = -1;
    waitUntil(
        [&] {
            for (int i = from; i < received.size(); ++i) {
                if (received[i] == QLatin1String("OK") ||
                    received[i].startsWith(QLatin1String("ERROR"))) {
                    answer = i;
                    return true;
                }
            }
            return !isRunning();
        },
        timeoutMs);
    if (answer < 0) {
        error = QStringLiteral("no answer to '%1'").arg(line);
        return false;
    }
    if (received[answer] != QLatin1String("OK")) {
        error = received[answer];
        return false;
    }
    return true;
}

QString SimProcess::waitForLine(const QString &prefix, int timeoutMs)
{
    QString found;
    waitUntil(
        [&] {
            for (int i = consumed; i < received.size(); ++i) {
                if (received[i].startsWith(prefix)) {
                    found = received[i];
                    consumed = i + 1;
                    return true;
                }
            }
            return !isRunning();
        },
        timeoutMs);
    return found;
}

void SimProcess::readOutput()
{
    partial += process.readAllStandardOutput();
    int nl;
    while ((nl = partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(partial.left(nl)).trimmed();
        partial.remove(0, nl + 1);
        if (ready) {
            received.append(line);
        } else if (line == QLatin1String("READY")) {
            ready = true;
        } else if (line.startsWith(QLatin1String("DEVICE "))) {
            const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            announced.append({w.value(1), w.value(2)});
        }
    }
}

bool SimProcess::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Spin the caller's event loop too: the test's own objects keep working meanwhile.
        QEventLoop loop;
        QTimer::singleShot(qMin<qint64>(20, qMax<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        connect(&process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                &QEventLoop::quit);
        loop.exec();
        readOutput();
    }
    return true;
}
