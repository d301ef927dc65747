// The numbered indicator windows of the main window: reopened after the first search, the
// lowest free number, recording in all of them, and the numbers kept at close.

#include "aboutdialog.h"
#include "helpopener.h"
#include "indicator.h"
#include "journal.h"
#include "messageboxcatcher.h"
#include "simprocess.h"
#include "telvo.h"
#include "telvosettings.h"
#include "traceability.h"
#include "tracedialog.h"
#include "windowprobe.h"

#include <QLineEdit>
#include <QPointer>
#include <QQuickStyle>
#include <QScreen>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using namespace windowprobe;

// Longer than the scanner's gap between keys: the next key is typed by hand.
constexpr int PartScannerGapMs = 200;

class TestTelvoIndicators : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir *dir = nullptr;
    Telvo *window = nullptr;

    void openAndSearch()
    {
        window = new Telvo;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
    }

    Indicator *indicatorNumber(int number) const
    {
        for (Indicator *indicator : window->openIndicators()) {
            if (indicator->Number() == number)
                return indicator;
        }
        return nullptr;
    }

    // The operator presses "Data" in the indicator's own scene.
    static void pressData(Indicator *indicator)
    {
        QObject *root = indicator->SceneWidget()->rootObject();
        QObject *button = root->findChild<QObject *>(QStringLiteral("btData"));
        QVERIFY(button);
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }

    // A simulated head on a pty, and the given indicators bound to it: an indicator without a
    // sensor records nothing.
    static bool headStation(SimProcess &sim, const QList<int> &numbers)
    {
        if (!sim.start(QStringLiteral("devicesim"), {"--head", "serial=21011,motion=fixed:5"}))
            return false;
        QStringList list;
        for (int n : numbers) {
            list << QString::number(n);
            QSettings ini(QStringLiteral("indicator%1.ini").arg(n), QSettings::IniFormat);
            ini.setValue(QStringLiteral("detect1"), 21011);
        }
        return writeIni(
            {{"indicators", list.join(QStringLiteral(", "))}, {"extra_ports", sim.path(0)}});
    }

    // Every open indicator shows its sensor's reading and may record.
    void waitUntilMeasuring()
    {
        for (Indicator *indicator : window->openIndicators())
            QTRY_COMPARE_WITH_TIMEOUT(indicator->RefusalText(), QString(), 10000);
    }

    QList<int> measurementCounts() const
    {
        QList<int> counts;
        for (const Indicator *indicator : window->openIndicators())
            counts << measurementsOf(indicator);
        return counts;
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        startDir = QDir::currentPath();
    }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
        // The journal of this test's directory: the last one went with its directory.
        Journal::instance()->open(Journal::defaultPath());
    }

    void cleanup()
    {
        if (window)
            window->close();
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(startDir);
        delete dir;
        dir = nullptr;
    }

    void reopenedAfterFirstSearchAndTheLowestFreeNumber()
    {
        QVERIFY(writeIni({{"indicators", "0, 3"}}));
        window = new Telvo;
        // Before and during the first search a request is ignored.
        window->createNewIndicator(QStringLiteral("Нет"));
        QVERIFY(window->openIndicators().isEmpty());
        int askedDuringSearch = 0;
        QList<int> openWhileSearching; // indicator windows open after each request
        // The window outlives a check that fails here.
        QObject scope;
        auto *asker = new QTimer(window);
        asker->setInterval(100);
        connect(asker, &QTimer::timeout, &scope, [&] {
            if (window->isFirstSearch() && !enabled(window, "btFind")) {
                ++askedDuringSearch;
                window->createNewIndicator(QStringLiteral("Нет"));
                openWhileSearching << window->openIndicators().size();
            }
        });
        asker->start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        asker->stop();
        QVERIFY(askedDuringSearch > 0);
        for (int open : qAsConst(openWhileSearching))
            QCOMPARE(open, 0);

        QCOMPARE(indicatorNumbers(window), (QList<int>{0, 3}));
        QCOMPARE(window->openIndicatorNumbers(), (QSet<int>{0, 3}));
        for (Indicator *indicator : window->openIndicators()) {
            QVERIFY(indicator->isWindow());
            QVERIFY(indicator->isVisible());
            QCOMPARE(indicator->Detect1(), static_cast<TelvoAbstractDetect *>(nullptr));
        }
        // The button sends "Нет": the next window takes number 1, then 2, then 4.
        for (int expected : {1, 2, 4}) {
            QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigNewIndicator",
                                              Q_ARG(QString, QStringLiteral("Нет"))));
            QCOMPARE(window->openIndicators().last()->Number(), expected);
        }
        QCOMPARE(indicatorNumbers(window), (QList<int>{0, 3, 1, 2, 4}));
        // A freed number is taken again.
        QPointer<Indicator> second = indicatorNumber(2);
        second->close();
        QTRY_VERIFY(second.isNull());
        QCOMPARE(indicatorNumbers(window), (QList<int>{0, 3, 1, 4}));
        window->createNewIndicator(QStringLiteral("12345")); // not listed: no sensor
        QCOMPARE(window->openIndicators().last()->Number(), 2);
        QCOMPARE(window->openIndicators().last()->Detect1(),
                 static_cast<TelvoAbstractDetect *>(nullptr));
    }

    void recordingInAllIndicators()
    {
        SimProcess sim;
        QVERIFY2(headStation(sim, {0, 1, 2}), qPrintable(sim.errorString()));
        openAndSearch();
        QCOMPARE(indicatorNumbers(window), (QList<int>{0, 1, 2}));
        waitUntilMeasuring();
        QCOMPARE(measurementCounts(), (QList<int>{0, 0, 0}));

        // Each step: the setting at the press, the indicator pressed, the counts after it.
        const struct {
            bool inAll;
            int pressed;
            QList<int> counts;
        } steps[] = {
            {true, 1, {1, 1, 1}},  // the others record once; the pressed one only by itself
            {false, 1, {1, 2, 1}}, // read at each press: now only the pressed one
            {true, 0, {2, 3, 2}},
            {false, 2, {2, 3, 3}},
        };
        for (const auto &step : steps) {
            TelvoSettings::instance()->setValue(TelvoSettings::RecordingInAllIndicators,
                                                step.inAll);
            pressData(indicatorNumber(step.pressed));
            QTRY_COMPARE(measurementCounts(), step.counts);
            // Nothing more arrives later (the others' recording is queued).
            QTest::qWait(300);
            QCOMPARE(measurementCounts(), step.counts);
        }

        // A closed indicator is no longer reached.
        QPointer<Indicator> last = indicatorNumber(2);
        last->close();
        QTRY_VERIFY(last.isNull());
        TelvoSettings::instance()->setValue(TelvoSettings::RecordingInAllIndicators, true);
        pressData(indicatorNumber(1));
        QTRY_COMPARE(measurementCounts(), (QList<int>{3, 4}));
    }

    // One press in every indicator makes one part record: both rows carry the station's
    // operator and lot, one part number and one group. A part number typed the way a scanner
    // types (fast keys, then Enter, into the window) is the next measurement's, and its Enter
    // takes no measurement.
    void partRecordAndScannedPart()
    {
        SimProcess sim;
        QVERIFY2(headStation(sim, {0, 1}), qPrintable(sim.errorString()));
        openAndSearch();
        waitUntilMeasuring();
        // The window's settings and their traceability state (set in the dialog, say).
        Traceability *trace = Traceability::instance();
        trace->setAutoPart(false);
        trace->setOperatorName(QStringLiteral("  Иванов\tИ.  "));
        trace->setLot(QStringLiteral("4711"));
        trace->setPart(QStringLiteral("A-1"));
        QCOMPARE(trace->operatorName(), QStringLiteral("ИвановИ."));
        TelvoSettings::instance()->setValue(TelvoSettings::RecordingInAllIndicators, true);
        pressData(indicatorNumber(1));
        QTRY_COMPARE(measurementCounts(), (QList<int>{1, 1}));
        Journal *journal = Journal::instance();
        const JournalRow a = journal->unsaved(0).last();
        const JournalRow b = journal->unsaved(1).last();
        QVERIFY(!a.group.isEmpty());
        QCOMPARE(a.group, b.group);
        for (const JournalRow &r : {a, b}) {
            QCOMPARE(r.part, QStringLiteral("A-1"));
            QCOMPARE(r.lot, QStringLiteral("4711"));
            QCOMPARE(r.operatorName, QStringLiteral("ИвановИ."));
        }
        QCOMPARE(trace->lastPart(), QStringLiteral("A-1"));

        Indicator *first = indicatorNumber(0);
        first->activateWindow();
        QTest::keyClicks(first, QStringLiteral("P-4242"));
        QTest::keyClick(first, Qt::Key_Return);
        QCOMPARE(trace->part(), QStringLiteral("P-4242"));
        QTest::qWait(300);
        QCOMPARE(measurementCounts(), (QList<int>{1, 1})); // the scan's Enter took nothing
        TelvoSettings::instance()->setValue(TelvoSettings::RecordingInAllIndicators, false);
        pressData(first);
        QTRY_COMPARE(measurementCounts(), (QList<int>{2, 1}));
        const JournalRow c = journal->unsaved(0).last();
        QCOMPARE(c.part, QStringLiteral("P-4242"));
        QVERIFY(c.group.isEmpty()); // one indicator's measurement: no part record
        // A lone Enter is "Data" as before.
        QTest::qWait(PartScannerGapMs);
        QTest::keyClick(first, Qt::Key_Return);
        QTRY_COMPARE(measurementCounts(), (QList<int>{3, 1}));
        QCOMPARE(journal->unsaved(0).last().part, QStringLiteral("P-4242"));
        QVERIFY(iniText().contains(QStringLiteral("lot=4711")));
    }

    // A station set to ask: the dialog comes at start; what the operator enters is cleaned,
    // capped and kept in telvo.ini, and the main window shows it as text.
    void askedAtStart()
    {
        QVERIFY(writeIni({{"ask_operator", "true"}}));
        window = new Telvo;
        window->show();
        TraceDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<TraceDialog *>()) != nullptr);
        auto *op = dialog->findChild<QLineEdit *>(QStringLiteral("leOperator"));
        auto *lot = dialog->findChild<QLineEdit *>(QStringLiteral("leLot"));
        QVERIFY(op && lot);
        QCOMPARE(op->maxLength(), Traceability::MaxChars);
        op->setText(QStringLiteral("<b>Сидоров</b>"));
        lot->setText(QStringLiteral("=4711"));
        QPointer<TraceDialog> guard = dialog;
        dialog->accept();
        QTRY_VERIFY(!guard || !guard->isVisible());
        QCOMPARE(Traceability::instance()->operatorName(), QStringLiteral("<b>Сидоров</b>"));
        QSettings ini(QStringLiteral("telvo.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("lot")).toString(), QStringLiteral("=4711"));
        QObject *shown = window->sceneRoot()->findChild<QObject *>(QStringLiteral("textTrace"));
        QVERIFY(shown);
        QCOMPARE(shown->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(shown->property("text").toString().contains(QStringLiteral("<b>Сидоров</b>")));
    }

    // Closing the program while measurements are held only in memory (another program holds
    // the journal) asks as closing their window does; once the journal takes them the program
    // closes without a question, and they are in the file.
    void programCloseAsksForHeldMeasurements()
    {
        SimProcess sim;
        QVERIFY2(headStation(sim, {0}), qPrintable(sim.errorString()));
        openAndSearch();
        Indicator *indicator = indicatorNumber(0);
        QVERIFY(indicator);
        waitUntilMeasuring();
        Journal *journal = Journal::instance();
        const QString peerName = QStringLiteral("holder");
        {
            QSqlDatabase peer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), peerName);
            peer.setDatabaseName(journal->path());
            QVERIFY(peer.open());
            QVERIFY(QSqlQuery(peer).exec(QStringLiteral("BEGIN EXCLUSIVE")));
            pressData(indicator);
            QTRY_COMPARE(measurementsOf(indicator), 1);
            QCOMPARE(journal->heldCount(), 1);
            MessageBoxCatcher boxes;
            QVERIFY(!window->close());
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().title, QStringLiteral("Несохранённые измерения"));
            QVERIFY(window->isVisible());
            QCOMPARE(indicatorNumber(0), indicator);
            QVERIFY(QSqlQuery(peer).exec(QStringLiteral("COMMIT")));
            peer.close();
        }
        QSqlDatabase::removeDatabase(peerName);
        MessageBoxCatcher boxes;
        QVERIFY(window->close());
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(journal->heldCount(), 0);
        QCOMPARE(journal->unsaved(0).size(), 1);
    }

    void numbersStoredAtClose_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<int>>("closedFirst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("both open") << "1, 2" << QList<int>{} << QStringList{"1", "2"};
        QTest::newRow("2 closed first") << "1, 2" << QList<int>{2} << QStringList{"1"};
        QTest::newRow("all closed first") << "1, 2" << QList<int>{2, 1} << QStringList{};
        QTest::newRow("out of range and not a number")
            << "7, 256, -1, x" << QList<int>{} << QStringList{"0", "7"};
    }

    void numbersStoredAtClose()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, closedFirst);
        QFETCH(QStringList, expected);
        QVERIFY(writeIni({{"indicators", stored}}));
        openAndSearch();
        for (int number : closedFirst) {
            QPointer<Indicator> indicator = indicatorNumber(number);
            QVERIFY(indicator);
            indicator->close();
            QTRY_VERIFY(indicator.isNull());
        }
        QList<QPointer<Indicator>> stillOpen;
        for (Indicator *indicator : window->openIndicators())
            stillOpen << indicator;
        QVERIFY(window->close());
        QCOMPARE(storedIndicators(), expected);
        // The indicators close with the program, without forgetting their numbers.
        for (const QPointer<Indicator> &indicator : qAsConst(stillOpen))
            QTRY_VERIFY(indicator.isNull());
        QCOMPARE(storedIndicators(), expected);
        // Each wrote its own settings file as it closed.
        for (const QString &number : expected)
            QVERIFY2(QFile::exists(QStringLiteral("indicator%1.ini").arg(number)),
                     qPrintable(QDir().entryList().join(' ')));
    }

    void optionsDialogOnceAndNotModal()
    {
        QVERIFY(writeIni({}));
        window = new Telvo;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->aboutDialog());
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigClickedbtAbout"));
        QDialog *dialog = static_cast<QDialog *>(window->aboutDialog());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget *>(window));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Настройки"));
        dialog->close();
        QVERIFY(!dialog->isVisible());
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigClickedbtAbout"));
        QCOMPARE(static_cast<QDialog *>(window->aboutDialog()), dialog);
        QVERIFY(dialog->isVisible());
    }

    void helpOpensThePageInTheWorkingDirectory()
    {
        QVERIFY(writeIni({}));
        window = new Telvo;
        QList<QUrl> opened;
        HelpOpener::setHandler([&](const QUrl &url) {
            opened << url;
            return true;
        });
        // No pages anywhere the program looks: the window says so, nothing is opened.
        MessageBoxCatcher boxes;
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigClickedbtHelp"));
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().title, QStringLiteral("Помощь"));
        QVERIFY2(boxes.last().text.startsWith(QStringLiteral("Страницы помощи не найдены")),
                 qPrintable(boxes.last().text));
        QVERIFY(opened.isEmpty());

        QVERIFY(QDir().mkpath(QStringLiteral("build/html")));
        QFile page(QStringLiteral("build/html/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        QVERIFY(QMetaObject::invokeMethod(window->sceneRoot(), "sigClickedbtHelp"));
        HelpOpener::setHandler({});
        QVERIFY(QDir(QStringLiteral("build")).removeRecursively());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                     QStringLiteral("build/html/index.html"))));
        QCOMPARE(boxes.count(), 1);
    }

    // Fresh indicators all want the default place, the main window's: each goes beside the
    // windows already open.
    void newWindowsCascade()
    {
        QVERIFY(writeIni({}));
        openAndSearch();
        QList<QPoint> corners{window->geometry().topLeft()};
        for (int i = 0; i < 3; ++i) {
            window->createNewIndicator(QStringLiteral("Нет"));
            Indicator *indicator = window->openIndicators().last();
            const QPoint corner = indicator->geometry().topLeft();
            for (const QPoint &other : qAsConst(corners))
                QVERIFY2((corner - other).manhattanLength() >= 32,
                         qPrintable(QStringLiteral("(%1, %2) over (%3, %4)")
                                        .arg(corner.x())
                                        .arg(corner.y())
                                        .arg(other.x())
                                        .arg(other.y())));
            QVERIFY(indicator->screen()->availableGeometry().contains(indicator->geometry()));
            corners << corner;
        }
        // The place is the window's own from then on: stored, and restored as it was.
        QPointer<Indicator> second = window->openIndicators().at(1);
        const QRect placed = second->geometry();
        const int number = second->Number();
        second->close();
        QTRY_VERIFY(second.isNull());
        QSettings ini(QStringLiteral("indicator%1.ini").arg(number), QSettings::IniFormat);
        QCOMPARE(
            QPoint(ini.value(QStringLiteral("x")).toInt(), ini.value(QStringLiteral("y")).toInt()),
            placed.topLeft());
        window->createNewIndicator(QStringLiteral("Нет"));
        QCOMPARE(window->openIndicators().last()->Number(), number);
        QCOMPARE(window->openIndicators().last()->geometry().topLeft(), placed.topLeft());
    }

    // F5 searches as the button does, but not while a search runs.
    void f5Searches()
    {
        QVERIFY(writeIni({}));
        window = new Telvo;
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        const auto searches = [] {
            QFile log(QStringLiteral("telvo.log"));
            if (!log.open(QIODevice::ReadOnly))
                return -1;
            const QByteArray line = QTextCodec::codecForName("Windows-1251")
                                        ->fromUnicode(QStringLiteral("Поиск проводных датчиков"));
            return int(log.readAll().split('\n').count(line));
        };
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        QCOMPARE(searches(), 1);
        QSignalSpy ended(window, &Telvo::sigFindDetect);
        // Pressed again while the search it started runs: ignored.
        bool pressedWhileSearching = false;
        QTimer::singleShot(0, this, [&] {
            pressedWhileSearching = !enabled(window, "btFind");
            QTest::keyClick(window->scene(), Qt::Key_F5);
        });
        QTest::keyClick(window->scene(), Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QVERIFY(pressedWhileSearching);
        QTest::qWait(300);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(searches(), 2);
    }
};

QTEST_MAIN(TestTelvoIndicators)
#include "tst_telvoindicators.moc"
