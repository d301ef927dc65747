// The developer probe the program bench reads: its lines and the loop's blocks.

#include "devprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestDevProbe : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString path;

    QList<QByteArray> lines(const QByteArray &kind)
    {
        QFile f(path);
        QList<QByteArray> out;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &l : f.readAll().split('\n')) {
                if (l.startsWith(kind + ' '))
                    out << l;
            }
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        path = dir.filePath(QStringLiteral("probe.txt"));
        qputenv("TELVO_PROBE", path.toLocal8Bit());
        QVERIFY(DevProbe::enabled());
    }

    // "<kind> <ms> <text>" on the monotonic clock the bench reads too.
    void lineCarriesTheMoment()
    {
        const double before = DevProbe::nowMs();
        DevProbe::line("mark", "reopen");
        const double after = DevProbe::nowMs();
        const QList<QByteArray> marks = lines("mark");
        QCOMPARE(marks.size(), 1);
        const QList<QByteArray> f = marks[0].split(' ');
        QCOMPARE(f.size(), 3);
        QCOMPARE(f[2], QByteArray("reopen"));
        bool ok = false;
        const double at = f[1].toDouble(&ok);
        QVERIFY(ok);
        QVERIFY(at >= before - 0.001 && at <= after + 0.001);
    }

    // A turn of the loop held up by work on the GUI thread is told with its length.
    void blockedLoopIsTold()
    {
        DevProbe::watchLoop();
        // Started after the watch with its period: once this one has come round, so has the
        // watch, and its count runs from there.
        QTimer turns;
        int turned = 0;
        connect(&turns, &QTimer::timeout, [&turned] { ++turned; });
        turns.start(2);
        QTRY_VERIFY(turned >= 3);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 120) {
        }
        double longest = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QByteArray &l : lines("block"))
                    longest = qMax(longest, l.split(' ').value(2).toDouble());
                return longest >= 110;
            }(),
            10000);
    }
};

QTEST_GUILESS_MAIN(TestDevProbe)
#include "tst_devprobe.moc"
