#include "serialaccess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A user outside the serial ports' group is told how to join it instead of finding nothing.
class TestSerialAccess : public QObject
{
    Q_OBJECT
private slots:
    void notice_data();
    void notice();
    void openDevicesAreNotBlocked();
    void blockedForAnotherUser();
};

using BlockedList = QVector<SerialAccess::Blocked>;
Q_DECLARE_METATYPE(BlockedList)

void TestSerialAccess::notice_data()
{
    QTest::addColumn<BlockedList>("blocked");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("saysNot");

    const SerialAccess::Blocked usb0{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("dialout")};
    const SerialAccess::Blocked usb1{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("dialout")};
    const SerialAccess::Blocked owned{QStringLiteral("/dev/ttyACM0"), QString()};
    const QString join = QStringLiteral("sudo usermod -aG dialout ivan\n");
    const QString relog = QStringLiteral("выйдите и войдите заново");

    QTest::newRow("nothing blocked") << BlockedList{} << QStringList{} << QStringList{}
                                     << QStringList{QStringLiteral("порт")};
    QTest::newRow("not in the group")
        << BlockedList{usb0} << QStringList{QStringLiteral("ivan")}
        << QStringList{QStringLiteral("Нет доступа к последовательному порту /dev/ttyUSB0:"),
                       QStringLiteral("Порт принадлежит группе dialout, а пользователь ivan в неё не входит"), join}
        << QStringList{relog};
    QTest::newRow("two ports, one command")
        << BlockedList{usb0, usb1} << QStringList{}
        << QStringList{QStringLiteral("портам /dev/ttyUSB0, /dev/ttyUSB1:"),
                       QStringLiteral("Порты принадлежат группе dialout"), join}
        << QStringList{QStringLiteral("dialout,dialout")};
    QTest::newRow("joined, not logged in again")
        << BlockedList{usb0} << QStringList{QStringLiteral("ivan"), QStringLiteral("dialout")}
        << QStringList{QStringLiteral("уже включён в группу dialout"), relog}
        << QStringList{QStringLiteral("usermod")};
    QTest::newRow("only the owner may")
        << BlockedList{owned} << QStringList{}
        << QStringList{QStringLiteral("/dev/ttyACM0"), QStringLiteral("администратору")}
        << QStringList{QStringLiteral("usermod")};
}

void TestSerialAccess::notice()
{
    QFETCH(BlockedList, blocked);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, says);
    QFETCH(QStringList, saysNot);
    const QString text = SerialAccess::notice(blocked, QStringLiteral("ivan"), groups);
    QCOMPARE(text.isEmpty(), blocked.isEmpty());
    for (const QString &s : says)
        QVERIFY2(text.contains(s), qPrintable(text + QStringLiteral(" // wants: ") + s));
    for (const QString &s : saysNot)
        QVERIFY2(!text.contains(s), qPrintable(text + QStringLiteral(" // must not say: ") + s));
}

void TestSerialAccess::openDevicesAreNotBlocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mine = dir.filePath(QStringLiteral("port"));
    QFile f(mine);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // A port that has gone away is the search's business, not a permission matter.
    const QStringList paths{mine, dir.filePath(QStringLiteral("gone")), QStringLiteral("/dev/null")};
    QCOMPARE(SerialAccess::blocked(paths), BlockedList{});
    QCOMPARE(SerialAccess::noticeFor(paths), QString());
    QVERIFY(!SerialAccess::userName().isEmpty());
    QVERIFY(!SerialAccess::databaseGroups().isEmpty());
}

void TestSerialAccess::blockedForAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root to look at the devices as another user");
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no group dialout on this system");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
    // Like /dev/ttyUSB0: root:dialout 0660; and one only its owner may open.
    const QString grouped = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString owned = dir.filePath(QStringLiteral("ttyACM0"));
    for (const QString &p : {grouped, owned}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(::chown(QFile::encodeName(grouped).constData(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(QFile::encodeName(grouped).constData(), 0660) == 0);
    QVERIFY(::chmod(QFile::encodeName(owned).constData(), 0600) == 0);

    int out[2];
    QVERIFY(::pipe(out) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        QByteArray answer;
        for (const SerialAccess::Blocked &b : SerialAccess::blocked({grouped, owned}))
            answer += (b.path + QLatin1Char('|') + b.group + QLatin1Char('\n')).toUtf8();
        ::_exit(::write(out[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0
                                                                                           : 3);
    }
    ::close(out[1]);
    QByteArray got;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, int(n));
    ::close(out[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromUtf8(got),
             grouped + QStringLiteral("|dialout\n") + owned + QStringLiteral("|\n"));
}

QTEST_GUILESS_MAIN(TestSerialAccess)
#include "tst_serialaccess.moc"
