#include "indfakes.h"
#include "indicator.h"
#include "messageboxcatcher.h"
#include "telvosettings.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtTest>

#include <memory>

// Whatever the operator types into an indicator's input fields: a warning titled after the
// field, and none of the indicator's settings changes (a limit only opens its side).
namespace
{

struct Field {
    const char *name;
    const char *title;
    void (Indicator::*apply)();
    bool integer;
};

const Field kFields[] = {
    {"tfFactor1", "Множитель 1", &Indicator::setFormula, false},
    {"tfFactor2", "Множитель 2", &Indicator::setFormula, false},
    {"tfIncert1", "Слагаемое 1", &Indicator::setFormula, false},
    {"tfIncert2", "Слагаемое 2", &Indicator::setFormula, false},
    {"tfDivider", "Общий делитель", &Indicator::setFormula, false},
    {"tfPeriod", "Период усреднения цифрового индикатора", &Indicator::changeIndication, true},
    {"tfUnitPoint", "Цена деления", &Indicator::getDivisionValue, false},
    {"tfHiLimit", "Верхнее предельное отклонение", &Indicator::changeLimit, false},
    {"tfLoLimit", "Нижнее предельное отклонение", &Indicator::changeLimit, false},
    {"tfPriemka", "Приемочная граница", &Indicator::changeLimit, false},
};

// Everything a rejected input must leave as it was.
struct State {
    QList<QVariant> values;
    bool operator==(const State &o) const { return values == o.values; }
};

} // namespace

class TstFaultsInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badInput_data();
    void badInput();

private:
    static QObject *obj(Indicator *ind, const char *name)
    {
        return ind->SceneWidget()->rootObject()->findChild<QObject *>(QLatin1String(name));
    }
    static QVariant bridge(Indicator *ind, const char *name)
    {
        return obj(ind, "inputIndicator")->property(name);
    }
    static State state(Indicator *ind)
    {
        return {{ind->Factor(1), ind->Factor(2), ind->Increment(1), ind->Increment(2),
                 ind->Divider(), ind->Period(), ind->AverageCount(), bridge(ind, "highLimit"),
                 bridge(ind, "lowLimit"), bridge(ind, "priemka"), bridge(ind, "unitPoint"),
                 bridge(ind, "accurDivision")}};
    }
};

void TstFaultsInput::initTestCase()
{
    TelvoSettings::setInstance(new TelvoSettings(
        QDir::current().filePath(QStringLiteral("telvo.ini")), QCoreApplication::instance()));
    Indicator::setSceneSource(QUrl(QStringLiteral("qrc:/indminimal.qml")));
}

void TstFaultsInput::badInput_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    const QStringList texts = {
        QStringLiteral("junk\x01\x02\x7f"),
        QStringLiteral("1e5"),
        QStringLiteral("inf"),
        QStringLiteral("nan"),
        QStringLiteral("1,2,3"),
        QStringLiteral("1..2"),
        QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92"), // full-width digits
        QStringLiteral("0x10"),
        QStringLiteral("- 1"),
        QStringLiteral("1 000"),
        QStringLiteral("\u00a0\t "),
        QString(),
    };
    // A digit string beyond every number type: the integer field clamps it (with a warning),
    // the decimal fields refuse it.
    const QString huge(4000, QLatin1Char('9'));
    for (int f = 0; f < int(sizeof kFields / sizeof kFields[0]); ++f) {
        for (const QString &t : texts)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2")
                                         .arg(QLatin1String(kFields[f].name))
                                         .arg(QString::fromLatin1(t.toUtf8().toPercentEncoding()))))
                << f << t;
        if (!kFields[f].integer)
            QTest::newRow(qPrintable(QStringLiteral("%1 4000 nines").arg(kFields[f].name)))
                << f << huge;
    }
}

void TstFaultsInput::badInput()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    const Field &fd = kFields[field];

    IndFakeRegistry registry;
    auto *d = new IndFakeDetect(11, QStringLiteral("Д1"));
    d->setReading(10);
    registry.detects << d;
    std::unique_ptr<Indicator> ind(new Indicator(&registry, 0, d));
    // Good values everywhere first.
    const QList<QPair<const char *, QString>> good = {
        {"tfFactor1", "2"},   {"tfFactor2", "1,5"},  {"tfIncert1", "0,25"}, {"tfIncert2", "-1"},
        {"tfDivider", "2"},   {"tfPeriod", "200"},   {"tfUnitPoint", "0,5"}, {"tfHiLimit", "30"},
        {"tfLoLimit", "-30"}, {"tfPriemka", "5"}};
    for (const auto &g : good)
        obj(ind.get(), g.first)->setProperty("text", g.second);
    {
        MessageBoxCatcher none;
        ind->setFormula();
        ind->changeIndication();
        ind->getDivisionValue();
        ind->changeLimit();
        QCOMPARE(none.count(), 0);
    }
    QVERIFY(ind->FormulaValid());
    const State before = state(ind.get());

    obj(ind.get(), fd.name)->setProperty("text", text);
    MessageBoxCatcher catcher;
    (ind.get()->*fd.apply)();
    QVERIFY(catcher.count() >= 1);
    for (const MessageBoxCatcher::Box &box : catcher.boxes())
        QCOMPARE(box.title, QString::fromUtf8(fd.title));
    // A limit that cannot be read opens that side of the band (±2^31); nothing else moves.
    State expected = before;
    if (qstrcmp(fd.name, "tfHiLimit") == 0)
        expected.values[7] = double(2147483648.0f);
    else if (qstrcmp(fd.name, "tfLoLimit") == 0)
        expected.values[8] = double(-2147483648.0f);
    QCOMPARE(state(ind.get()).values, expected.values);
    delete d;
}

QTEST_MAIN(TstFaultsInput)
#include "tst_faultsinput.moc"
