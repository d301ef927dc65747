#include "resultsaver.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

// The auto-save workbook on a disk that refuses it: a target that cannot be replaced, a
// directory that cannot be written, a full disk, and the program killed in the middle of a
// save. The old workbook stays whole or the new one is complete, never a broken file, and
// texts that could not be written go into the next save.
namespace
{

// Sheets of a workbook as lists of rows of cells, read by a reader we did not write.
QList<QStringList> sheetFirstRows(const QString &path, bool *valid)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,openpyxl\n"
                            "wb=openpyxl.load_workbook(sys.argv[1],read_only=True)\n"
                            "for ws in wb.worksheets:\n"
                            "  rows=list(ws.iter_rows(values_only=True))\n"
                            "  print(len(rows), *(rows[0] if rows else ()), sep='\\t')\n"),
             path});
    p.waitForFinished(60000);
    *valid = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    QList<QStringList> sheets;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            sheets << QString::fromUtf8(line).split('\t');
    return sheets;
}

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

const QString firstTable = QStringLiteral("Номер замера;Значение\n1;12.5\n");
const QString secondTable = QStringLiteral("Номер замера;Значение\n2;-3.0\n");

} // namespace

class TstFaultsSaving : public QObject
{
    Q_OBJECT
private slots:
    void refusedDisk_data();
    void refusedDisk();
    void killedDuringSave();
};

void TstFaultsSaving::refusedDisk_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("target cannot be replaced (immutable)") << "immutable-target";
    QTest::newRow("directory cannot be written (immutable)") << "immutable-dir";
    QTest::newRow("a regular file where the directory should be") << "file-as-dir";
    QTest::newRow("read-only mount") << "readonly-mount";
    QTest::newRow("full disk") << "full-disk";
}

void TstFaultsSaving::refusedDisk()
{
    QFETCH(QString, fault);
    if (geteuid() != 0)
        QSKIP("needs root: chattr and mount bind root as well");
    QTemporaryDir tmp(QDir::current().filePath(QStringLiteral("saveXXXXXX")));
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("d"));
    QVERIFY(QDir().mkpath(dir));
    QString target = dir + QStringLiteral("/indicator.xlsx");
    bool mounted = false;
    if (fault == QLatin1String("readonly-mount") || fault == QLatin1String("full-disk")) {
        const QByteArray options =
            fault == QLatin1String("full-disk") ? "size=48k" : "size=4m";
        QVERIFY(mount("tmpfs", dir.toLocal8Bit().constData(), "tmpfs", 0, options.constData()) ==
                0);
        mounted = true;
    }
    auto cleanup = qScopeGuard([&] {
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), target});
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
        if (mounted)
            umount2(dir.toLocal8Bit().constData(), MNT_DETACH);
    });

    // A good workbook from an earlier save. Each auto-save writes the whole run again, as
    // the window does: here every table so far, one sheet each.
    ResultSaver saver(nullptr);
    QStringList written;
    auto autoSave = [&](const QString &table) {
        written << table;
        QStringList titles;
        for (int i = 1; i <= written.size(); ++i)
            titles << QStringLiteral("Лист %1").arg(i);
        return saver.saveSheetsToXLS(target, titles, written);
    };
    const QString earlier = QStringLiteral("Номер замера;Значение\n0;1.0\n");
    if (fault != QLatin1String("file-as-dir")) {
        QVERIFY(autoSave(earlier));
        written.clear();
    }
    QFile f(target);
    const QByteArray before = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    f.close();

    if (fault == QLatin1String("immutable-target")) {
        QVERIFY(run(QStringLiteral("chattr"), {QStringLiteral("+i"), target}));
    } else if (fault == QLatin1String("immutable-dir")) {
        QVERIFY(run(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}));
    } else if (fault == QLatin1String("file-as-dir")) {
        QFile blocker(tmp.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        target = blocker.fileName() + QStringLiteral("/indicator.xlsx");
    } else if (fault == QLatin1String("readonly-mount")) {
        QVERIFY(mount("tmpfs", dir.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                      "size=4m") == 0);
    } else if (fault == QLatin1String("full-disk")) {
        // Fill what is left with a file the "operator" can delete later.
        QFile filler(dir + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
    }

    // The auto-save fails silently: no box, a log line, nothing kept pending (the window
    // keeps its run), the old file whole.
    QVERIFY(!autoSave(firstTable));
    QVERIFY(!saver.lastError().isEmpty());
    QVERIFY(!autoSave(secondTable));
    QVERIFY(saver.pendingTables.isEmpty());
    if (!before.isEmpty()) {
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        f.close();
    }
    const QStringList leftovers = QDir(dir).entryList({QStringLiteral(".*.tmp")},
                                                      QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));

    // Healed: the next save writes every text kept, each on its own sheet.
    if (fault == QLatin1String("immutable-target"))
        QVERIFY(run(QStringLiteral("chattr"), {QStringLiteral("-i"), target}));
    else if (fault == QLatin1String("immutable-dir"))
        QVERIFY(run(QStringLiteral("chattr"), {QStringLiteral("-i"), dir}));
    else if (fault == QLatin1String("file-as-dir"))
        QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("blocker"))) &&
                QDir().mkpath(tmp.filePath(QStringLiteral("blocker"))));
    else if (fault == QLatin1String("readonly-mount"))
        QVERIFY(mount("tmpfs", dir.toLocal8Bit().constData(), "tmpfs", MS_REMOUNT, "size=4m") ==
                0);
    else if (fault == QLatin1String("full-disk"))
        QVERIFY(QFile::remove(dir + QStringLiteral("/filler")));
    const QString third = QStringLiteral("Номер замера;Значение\n3;7.25\n");
    QVERIFY2(autoSave(third), qPrintable(saver.lastError()));
    QVERIFY(saver.lastError().isEmpty());
    bool valid = false;
    const QList<QStringList> sheets = sheetFirstRows(target, &valid);
    QVERIFY(valid);
    QCOMPARE(sheets.size(), 3);
    for (const QStringList &sheet : sheets)
        QCOMPARE(sheet.value(1), QStringLiteral("Номер замера"));
}

void TstFaultsSaving::killedDuringSave()
{
    const QString saverProgram = QCoreApplication::applicationDirPath() + "/faultsaver";
    QVERIFY(QFileInfo::exists(saverProgram));
    QTemporaryDir tmp(QDir::current().filePath(QStringLiteral("killXXXXXX")));
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(QStringLiteral("indicator.xlsx"));
    int killedMidSave = 0;
    int lastSeen = 0;
    for (int round = 0; round < 20; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(saverProgram, {target, QStringLiteral("20000")});
        QVERIFY(child.waitForStarted());
        // Killed at a random moment: before, during or between saves.
        QTest::qWait(200 + QRandomGenerator::global()->bounded(1500));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        const QList<QByteArray> saved = child.readAllStandardOutput().split('\n');
        int completed = 0;
        for (const QByteArray &l : saved)
            if (l.startsWith("SAVED "))
                completed = l.mid(6).toInt();
        if (!QFileInfo::exists(target)) {
            QCOMPARE(lastSeen, 0); // nothing saved yet, ever
            QCOMPARE(completed, 0);
            continue;
        }
        bool valid = false;
        const QList<QStringList> sheets = sheetFirstRows(target, &valid);
        QVERIFY2(valid, qPrintable(QStringLiteral("broken workbook after round %1").arg(round)));
        QCOMPARE(sheets.size(), 1);
        // Rows: the round line, 20000 data rows and the empty last line.
        QCOMPARE(sheets[0].value(0).toInt(), 20002);
        QCOMPARE(sheets[0].value(1), QStringLiteral("Раунд"));
        const int inFile = sheets[0].value(2).toInt();
        // The file holds the last save that completed, or the one after it if the kill came
        // between its rename and its report.
        QVERIFY2(inFile == completed || inFile == completed + 1 || (completed == 0 && inFile >= 1),
                 qPrintable(QStringLiteral("%1 in file, %2 completed").arg(inFile).arg(completed)));
        if (inFile != completed)
            ++killedMidSave;
        lastSeen = inFile;
    }
    const QStringList leftovers =
        QDir(tmp.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
    qInfo("%d of 20 kills left the previous workbook in place; %d temporary files left behind",
          killedMidSave, int(leftovers.size()));
}

QTEST_MAIN(TstFaultsSaving)
#include "tst_faultssaving.moc"
