#include "aboutdialog.h"
#include "brokerfixture.h"
#include "stationnetwork.h"
#include "telvo.h"
#include "telvosettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QQuickStyle>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The main window with publishing switched on in telvo.ini: its scene shows the broker link,
// the "Сеть" tab of the options dialog changes it, and no password ever reaches the settings.
class TstStationNetwork : public QObject
{
    Q_OBJECT
    QString startDir;
    QTemporaryDir *dir = nullptr;
    Telvo *window = nullptr;

    static void writeIni(const QByteArray &text)
    {
        QFile f(QStringLiteral("telvo.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // No serial port of the machine, no server anybody listens on.
        f.write("[General]\nlist_mb_addr=127.0.9.251\nsystem_ports=false\n" + text);
    }

    QString netState() const { return window->sceneRoot()->property("strNetState").toString(); }
    bool netGood() const { return window->sceneRoot()->property("bNetGood").toBool(); }

private slots:
    void initTestCase()
    {
        startDir = QDir::currentPath();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
        QDir::setCurrent(startDir);
        delete dir;
        dir = nullptr;
    }

    void offByDefault()
    {
        writeIni("");
        window = new Telvo;
        QCOMPARE(window->network()->publisher()->state(), MqttPublisher::State::Off);
        QCOMPARE(netState(), QString());
        QCOMPARE(StationNetwork::configFromSettings().station, QSysInfo::machineHostName());
        QCOMPARE(StationNetwork::configFromSettings().port, 1883);
    }

    // The scene follows the link: connected, lost with the broker, back again; switching
    // publishing off in the dialog hides the badge.
    void stateShownAndFollowsTheDialog()
    {
        BrokerFixture broker;
        QVERIFY2(broker.start({}), qPrintable(broker.error()));
        writeIni(QStringLiteral("mqtt_enable=true\nmqtt_port=%1\nstation=bench-7\n")
                     .arg(broker.port())
                     .toUtf8());
        window = new Telvo;
        MqttPublisher *pub = window->network()->publisher();
        QCOMPARE(pub->config().station, QStringLiteral("bench-7"));
        QTRY_COMPARE_WITH_TIMEOUT(netState(), QStringLiteral("Сеть: подключено"), 10000);
        QVERIFY(netGood());
        QObject *badge = window->sceneRoot()->findChild<QObject *>(QStringLiteral("textNetState"));
        QVERIFY(badge);
        QCOMPARE(badge->property("text").toString(), QStringLiteral("Сеть: подключено"));
        QVERIFY(badge->property("visible").toBool());

        broker.stop(SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(netState(), QStringLiteral("Сеть: нет связи"), 20000);
        QVERIFY(!netGood());
        QVERIFY(broker.restart());
        QTRY_COMPARE_WITH_TIMEOUT(netState(), QStringLiteral("Сеть: подключено"), 20000);

        window->showAbout();
        AboutDialog *about = window->aboutDialog();
        auto *enable = about->findChild<QCheckBox *>(QStringLiteral("cbMqttEnable"));
        QVERIFY(enable);
        QVERIFY(enable->isChecked());
        enable->setChecked(false);
        QTRY_COMPARE(pub->state(), MqttPublisher::State::Off);
        QCOMPARE(netState(), QString());
        QVERIFY(!badge->property("visible").toBool());
        about->close();
    }

    // Typed settings are stored at once and applied after a pause; only the password file's
    // name is kept, and the tab has no place to type a password into.
    void tabStoresSettingsNotSecrets()
    {
        writeIni("");
        window = new Telvo;
        window->showAbout();
        AboutDialog *about = window->aboutDialog();
        QSignalSpy applied(about, &AboutDialog::networkSettingsChanged);
        auto *enable = about->findChild<QCheckBox *>(QStringLiteral("cbMqttEnable"));
        auto *host = about->findChild<QLineEdit *>(QStringLiteral("leMqttHost"));
        auto *port = about->findChild<QSpinBox *>(QStringLiteral("sbMqttPort"));
        auto *ca = about->findChild<QLineEdit *>(QStringLiteral("leMqttCaFile"));
        auto *pwFile = about->findChild<QLineEdit *>(QStringLiteral("leMqttPasswordFile"));
        QVERIFY(enable && host && port && ca && pwFile);
        QVERIFY(!host->isEnabled());
        enable->setChecked(true);
        QVERIFY(host->isEnabled());
        QVERIFY(!ca->isEnabled()); // until TLS is on
        host->selectAll();
        QTest::keyClicks(host, QStringLiteral(" broker.plant "));
        port->setValue(8883);
        QTest::keyClicks(pwFile, QStringLiteral("/etc/telvo/mqtt.pw"));
        QVERIFY(applied.isEmpty()); // not for every key
        QVERIFY(applied.wait(3000));
        QCOMPARE(applied.size(), 1);

        TelvoSettings *s = TelvoSettings::instance();
        QCOMPARE(s->value(TelvoSettings::MqttEnable).toBool(), true);
        QCOMPARE(s->value(TelvoSettings::MqttHost).toString(), QStringLiteral("broker.plant"));
        QCOMPARE(s->value(TelvoSettings::MqttPort).toInt(), 8883);
        QCOMPARE(s->value(TelvoSettings::MqttPasswordFile).toString(),
                 QStringLiteral("/etc/telvo/mqtt.pw"));
        for (QLineEdit *edit : about->findChildren<QLineEdit *>())
            QVERIFY2(edit->echoMode() == QLineEdit::Normal, qPrintable(edit->objectName()));
        // The file named does not exist: a settings fault, told in the scene.
        QTRY_COMPARE_WITH_TIMEOUT(window->network()->publisher()->state(),
                                  MqttPublisher::State::BadSettings, 5000);
        QCOMPARE(netState(), QStringLiteral("Сеть: ошибка настроек"));
        about->close();
    }

    // A station name with an invisible character is refused under the field as it is typed,
    // and the publisher does not start with it.
    void lookAlikeStationNameShown()
    {
        writeIni("mqtt_enable=true\nstation=st1\n");
        window = new Telvo;
        window->showAbout();
        AboutDialog *about = window->aboutDialog();
        auto *station = about->findChild<QLineEdit *>(QStringLiteral("leStation"));
        auto *problem = about->findChild<QLabel *>(QStringLiteral("lbStationProblem"));
        QVERIFY(station && problem);
        QCOMPARE(station->text(), QStringLiteral("st1"));
        QVERIFY(problem->isHidden());
        station->setFocus();
        station->end(false);
        // Typed, as a layout or a paste gives it (keyClicks takes Latin-1 only).
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QStringLiteral("\u200b"));
        QCoreApplication::sendEvent(station, &press);
        QCOMPARE(station->text(), QStringLiteral("st1\u200b"));
        QVERIFY(!problem->isHidden());
        QCOMPARE(problem->textFormat(), Qt::PlainText);
        QVERIFY2(problem->text().contains(QStringLiteral("U+200B")), qPrintable(problem->text()));
        QTRY_COMPARE_WITH_TIMEOUT(window->network()->publisher()->state(),
                                  MqttPublisher::State::BadSettings, 5000);
        QCOMPARE(netState(), QStringLiteral("Сеть: ошибка настроек"));
        station->backspace();
        QVERIFY(problem->isHidden());
        about->close();
    }
};

QTEST_MAIN(TstStationNetwork)
#include "tst_stationnetwork.moc"
