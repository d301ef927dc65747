// A station without any serial port whose sensors come through a measurement server: the
// search still runs, lists the server's sensors, and the activity refresh touches only the
// rows of sensors whose state changed.

#include "detectfactory.h"
#include "meassimprocess.h"
#include "telvo.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtTest>

using namespace windowprobe;

namespace
{
const QString kServer = QStringLiteral("127.0.9.1");
}

// Records every change the scene makes to its list model: a row's activity set in place
// ("row <n>") and rows added or removed (a rebuild).
class ModelLog : public QObject
{
public:
    explicit ModelLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) {
                    for (int r = from.row(); r <= to.row(); ++r)
                        changes << QStringLiteral("row %1").arg(r);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this] { changes << QStringLiteral("inserted"); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this] { changes << QStringLiteral("removed"); });
        connect(model, &QAbstractItemModel::modelReset, this,
                [this] { changes << QStringLiteral("reset"); });
    }
    QStringList changes;
};

class TestTelvoServer : public QObject
{
    Q_OBJECT
private:
    QString startDir;
    QTemporaryDir dir;
    MeasSimProcess server;
    Telvo *window = nullptr;
    QStringList duringSearch;
    qint64 searchMs = 0;
    int portsSeen = -1;

    QString row(int i, const QString &active = QString())
    {
        static const QStringList types = {
            QStringLiteral("Датчик с частотным преобразованием"),
            QStringLiteral("Датчик с синхронным детектированием"),
            QStringLiteral("Датчик с частотным преобразованием с ADG419")};
        return QStringLiteral("%1|Датчик %2|%3|%4|15.03.2021|%5:502:%6|")
            .arg(12345 + i)
            .arg(i + 1)
            .arg(active, types[i], kServer)
            .arg(i);
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        startDir = QDir::currentPath();
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(
            server.start(testenv::simPath(QStringLiteral("measserversim")),
                         {"--address", kServer, "--sensors", "3", "--rate", "20", "--stdin-quit"}));
        // No serial port of the machine, none listed by hand; the wired search goes first.
        QVERIFY(writeIni({{"list_mb_addr", kServer}, {"en_modbus_tcp", "false"}}));

        window = new Telvo;
        portsSeen = DetectFactory::instance(window)->countPorts();
        auto *sampler = new QTimer(this);
        sampler->setInterval(50);
        connect(sampler, &QTimer::timeout, this, [this] {
            if (!window->isFirstSearch() || enabled(window, "btFind"))
                return;
            const double value = sceneObject(window, "pbFind")->property("value").toDouble();
            duringSearch
                << QStringLiteral("%1 %2").arg(comment(window)).arg(value > 0 && value < 1);
        });
        sampler->start();
        QElapsedTimer clock;
        clock.start();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFirstSearch(), 60000);
        searchMs = clock.elapsed();
        sampler->stop();
        qInfo("search without serial ports, one server: %lld ms", searchMs);
    }

    void cleanupTestCase()
    {
        if (window) {
            window->close();
            delete window;
        }
        server.quit();
        QDir::setCurrent(startDir);
    }

    void searchRunsWithoutSerialPorts()
    {
        QCOMPARE(portsSeen, 0);
        QCOMPARE(DetectFactory::instance()->searchTimeEstimate(), 5000);
        // The bar moved: the search ran and took the server's wait.
        QVERIFY2(duringSearch.contains(QStringLiteral("Поиск датчиков 1")),
                 qPrintable(duringSearch.join('\n')));
        QVERIFY2(searchMs >= 5000, qPrintable(QString::number(searchMs)));
        QCOMPARE(rows(window), (QStringList{row(0), row(1), row(2)}));
        QCOMPARE(comment(window), QStringLiteral(" Найдено датчиков: 3"));
    }

    void activityRefreshTouchesOnlyChangedRows()
    {
        auto *model = qobject_cast<QAbstractItemModel *>(sceneObject(window, "lmDetect"));
        QVERIFY(model);
        ModelLog log(model);
        // An idle list: several refresh periods, no scene command at all.
        QTest::qWait(1500);
        QCOMPARE(log.changes, QStringList());

        QVERIFY(server.command("active 1 0"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(window).at(1), row(1, QStringLiteral("(не активен)")),
                                  10000);
        QTest::qWait(1000);
        QCOMPARE(log.changes, QStringList{QStringLiteral("row 1")});
        QCOMPARE(rows(window).at(0), row(0));
        QCOMPARE(rows(window).at(2), row(2));

        log.changes.clear();
        QVERIFY(server.command("active 1 1"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(window).at(1), row(1), 10000);
        QTest::qWait(1000);
        QCOMPARE(log.changes, QStringList{QStringLiteral("row 1")});
    }

    void serverSensorOpensItsSettingsWindow()
    {
        const QList<QWidget *> before = otherWindows(window);
        window->createNewSettings(QStringLiteral("12347"));
        QList<QWidget *> opened = otherWindows(window);
        for (QWidget *w : before)
            opened.removeAll(w);
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first()->inherits("KrVTSettings"));
        opened.first()->close();
    }
};

QTEST_MAIN(TestTelvoServer)
#include "tst_telvoserver.moc"
