// rs485sim: RS-485 displacement sensors as Modbus RTU slaves on one pseudo-terminal, with
// the line faults a real slave will not produce on demand. Written from the wire format
// alone (its own CRC and register image), so it checks the driver rather than mirrors it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTextCodec>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace
{
const char kHelp[] =
    R"(Usage: rs485sim [--slave KEY=VALUE,...]... [--fault ADDR NAME[:N]]... [--link PATH]
                [--stdin-quit]

All slaves share one pseudo-terminal (one RS-485 line). On stdout: "DEVICE rs485 <path>",
then "READY"; with --link PATH the path shown is a symlink to the pty that "remove" takes
away and "plug" makes again, as udev does with /dev/serial/by-id links. Later one line per request seen
on the line,
  REQ <ms> <address> <first> <count> <answer>
with answer one of: reply, exception, dropped, badcrc, garbage, split, other-address,
and "OK" or "ERROR <why>" per stdin command. Exits on SIGTERM, SIGINT, "quit" and, with
--stdin-quit, when stdin closes. Requests with a wrong CRC or another function are ignored.

Slave keys (default in brackets):
  address [17]  serial [12345]  type [1]  variant [0]  date [15.03.2021]  periods [8]
  range [1000]  unit [мкм]  name [rs485]  zero [25]  preset [110]  count [100000]
  table: linear:BASE:STEP [linear:100000:1000] gives point i (0 = +10) value (10-i)*100
         and count BASE + i*STEP; equal-counts makes points 9 and 10 equal
  delay [2] ms between a request and its reply
  registers [256] registers the slave has; a read past them is refused (exception 2)
Faults (next N replies, default 1; also at run time with "fault ADDR NAME[:N]"):
  drop        no reply
  badcrc      reply with its CRC inverted
  exception   exception reply, code 4
  garbage     8 random bytes, then the reply
  foreign     a well-formed reply of slave 99 to another read, then the reply
  split       the reply written as 1, 3 and the remaining bytes, 15 ms apart
Stdin commands: count ADDR VALUE | fault ADDR NAME[:N] | noise N | clear ADDR | quit
  remove (the line's converter pulled out: the pty is closed) | plug (a new pty, and the
  link pointed at it; prints a new DEVICE line)
)";

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    const ssize_t r = ::write(g_signalPipe[1], &c, 1);
    (void)r;
}

void out(const QString &line)
{
    fputs(line.toUtf8().constData(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// CRC-16/MODBUS by table, computed once.
quint16 crc(const QByteArray &bytes)
{
    static quint16 table[256];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 256; ++i) {
            quint16 v = quint16(i);
            for (int k = 0; k < 8; ++k)
                v = (v & 1) ? quint16((v >> 1) ^ 0xA001) : quint16(v >> 1);
            table[i] = v;
        }
        built = true;
    }
    quint16 c = 0xFFFF;
    for (char ch : bytes)
        c = quint16((c >> 8) ^ table[(c ^ quint8(ch)) & 0xFF]);
    return c;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QByteArray withCrc(QByteArray frame)
{
    const quint16 c = crc(frame);
    frame.append(char(c & 0xFF));
    frame.append(char(c >> 8));
    return frame;
}

constexpr int kRegisters = 256;

struct Slave {
    int address = 17;
    QByteArray image = QByteArray(2 * kRegisters, '\0');
    int delayMs = 2;
    int registers = kRegisters;
    QList<QString> faults; // one entry per reply still to be spoilt

    void put(int reg, quint8 first, quint8 second)
    {
        image[2 * reg] = char(first);
        image[2 * reg + 1] = char(second);
    }
    void put16(int reg, int v) { put(reg, quint8(v & 0xFF), quint8((v >> 8) & 0xFF)); }
    void put32(int reg, qint32 v)
    {
        const quint32 u = quint32(v);
        put(reg, quint8(u), quint8(u >> 8));
        put(reg + 1, quint8(u >> 16), quint8(u >> 24));
    }
    void putText(int reg, int bytes, const QString &text)
    {
        QByteArray b = QTextCodec::codecForName("Windows-1251")->fromUnicode(text).left(bytes);
        b.append(QByteArray(bytes - b.size(), '\0'));
        image.replace(2 * reg, bytes, b);
    }
};

bool addFaults(Slave &s, const QString &spec, QString *error)
{
    static const QStringList names{"drop", "badcrc", "exception", "garbage", "foreign", "split"};
    const QStringList parts = spec.split(QLatin1Char(':'));
    if (!names.contains(parts[0])) {
        *error = QStringLiteral("unknown fault '%1'").arg(parts[0]);
        return false;
    }
    bool ok = true;
    const int n = parts.size() > 1 ? parts[1].toInt(&ok) : 1;
    if (!ok || n < 1) {
        *error = QStringLiteral("bad count in '%1'").arg(spec);
        return false;
    }
    for (int i = 0; i < n; ++i)
        s.faults.append(parts[0]);
    return true;
}

bool configure(Slave &s, const QString &options, QString *error)
{
    QMap<QString, QString> o;
    for (const QString &kv : options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = kv.indexOf(QLatin1Char('='));
        o.insert(kv.left(eq), eq < 0 ? QString() : kv.mid(eq + 1));
    }
    static const QStringList keys{"address", "serial", "type",  "variant", "date",
                                  "periods", "range",  "unit",  "name",    "zero",
                                  "preset",  "count",  "table", "delay",   "registers"};
    for (auto it = o.cbegin(); it != o.cend(); ++it) {
        if (!keys.contains(it.key())) {
            *error = QStringLiteral("unknown key '%1'").arg(it.key());
            return false;
        }
    }
    const auto num = [&](const char *key, int def) {
        return o.value(key, QString::number(def)).toInt();
    };
    s.address = num("address", 17);
    s.delayMs = num("delay", 2);
    s.registers = qBound(0, num("registers", kRegisters), kRegisters);
    s.put(0, 0xFE, 0xDC);
    s.put(1, 0xBA, 0x98);
    s.put16(2, num("serial", 12345));
    s.put(3, 0, quint8(num("type", 1)));
    s.put(4, quint8(num("variant", 0)), 0);
    const QStringList date = o.value("date", "15.03.2021").split(QLatin1Char('.'));
    if (date.size() != 3) {
        *error = QStringLiteral("date is DD.MM.YYYY");
        return false;
    }
    const int year = date[2].toInt();
    s.put(5, quint8(date[0].toInt()), quint8(date[1].toInt()));
    s.put(6, quint8(year / 100), quint8(year % 100));
    s.put16(7, num("periods", 8));
    s.put16(8, num("range", 1000));
    s.putText(9, 16, o.value("unit", QStringLiteral("мкм")));
    s.putText(17, 32, o.value("name", QStringLiteral("rs485")));
    s.put16(33, num("zero", 25));
    s.put16(34, num("preset", 110));
    s.put32(37, o.value("count", "100000").toInt());
    const QString table = o.value("table", "linear:100000:1000");
    const QStringList t = table.split(QLatin1Char(':'));
    if (t[0] != QLatin1String("linear") && t[0] != QLatin1String("equal-counts")) {
        *error = QStringLiteral("unknown table '%1'").arg(table);
        return false;
    }
    const qint32 base = t.size() > 1 ? t[1].toInt() : 100000;
    const qint32 step = t.size() > 2 ? t[2].toInt() : 1000;
    for (int i = 0; i < 21; ++i) {
        qint32 count = base + i * step;
        if (t[0] == QLatin1String("equal-counts") && i == 10)
            count = base + 9 * step;
        s.put32(48 + 4 * i, (10 - i) * 100);
        s.put32(50 + 4 * i, count);
    }
    return true;
}

class Line : public QObject
{
public:
    QList<Slave> slaves;
    QElapsedTimer clock;

    QString link;

    bool open(QString *error)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            *error = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        path = QString::fromLocal8Bit(ptsname(master));
        // Our own slave descriptor keeps the master usable while the driver closes and
        // reopens the port; raw mode so nothing is echoed or translated.
        held = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (held >= 0 && tcgetattr(held, &tio) == 0) {
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tcsetattr(held, TCSANOW, &tio);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { readRequests(); });
        if (!clock.isValid())
            clock.start();
        if (!link.isEmpty()) {
            ::unlink(link.toLocal8Bit().constData());
            if (::symlink(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0) {
                *error = QStringLiteral("cannot create link %1").arg(link);
                close();
                return false;
            }
        }
        return true;
    }
    // Pulled out: the pty goes, and its link with it, as udev removes a by-id link (one left
    // behind would point at a number the next terminal opened on this machine gets).
    void close()
    {
        if (!link.isEmpty())
            ::unlink(link.toLocal8Bit().constData());
        delete notifier;
        notifier = nullptr;
        if (held >= 0)
            ::close(held);
        if (master >= 0)
            ::close(master);
        held = master = -1;
        pending.clear();
    }
    bool isOpen() const { return master >= 0; }
    QString devicePath() const { return link.isEmpty() ? path : link; }

    Slave *slave(int address)
    {
        for (Slave &s : slaves)
            if (s.address == address)
                return &s;
        return nullptr;
    }

    void write(const QByteArray &bytes)
    {
        if (master < 0)
            return;
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return; // the line takes no more: lost, as on a wire
            done += int(n);
        }
    }

    void noise(int n)
    {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(QRandomGenerator::global()->bounded(256));
        write(b);
    }

private:
    void readRequests()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, int(n));
        }
        // Requests may come back to back (several masters' drivers on one port).
        while (pending.size() >= 8) {
            const QByteArray frame = pending.left(8);
            if (quint8(frame[1]) != 0x03 ||
                crc(frame.left(6)) != quint16(quint8(frame[6]) | (quint8(frame[7]) << 8))) {
                pending.remove(0, 1);
                continue;
            }
            pending.remove(0, 8);
            answer(quint8(frame[0]), (quint8(frame[2]) << 8) | quint8(frame[3]),
                   (quint8(frame[4]) << 8) | quint8(frame[5]));
        }
    }

    void answer(int address, int first, int count)
    {
        Slave *s = slave(address);
        const QString head = QStringLiteral("REQ %1 %2 %3 %4 ")
                                 .arg(clock.elapsed())
                                 .arg(address)
                                 .arg(first)
                                 .arg(count);
        if (!s) {
            out(head + QStringLiteral("other-address"));
            return;
        }
        QString fault = s->faults.isEmpty() ? QString() : s->faults.takeFirst();
        QByteArray reply;
        if (fault == QLatin1String("exception") || count < 1 || count > 125 ||
            first + count > s->registers) {
            reply = withCrc(bytes({address, 0x83, fault.isEmpty() ? 2 : 4}));
            if (fault.isEmpty())
                fault = QStringLiteral("exception");
        } else {
            reply = bytes({address, 0x03, 2 * count});
            reply.append(s->image.mid(2 * first, 2 * count));
            reply = withCrc(reply);
        }
        out(head + (fault.isEmpty() ? QStringLiteral("reply") : fault));
        if (fault == QLatin1String("drop"))
            return;
        if (fault == QLatin1String("badcrc"))
            reply[reply.size() - 1] = char(~quint8(reply[reply.size() - 1]));
        QList<QByteArray> pieces;
        if (fault == QLatin1String("garbage")) {
            QByteArray g(8, '\0');
            for (char &c : g)
                c = char(QRandomGenerator::global()->bounded(256));
            pieces << g + reply;
        } else if (fault == QLatin1String("foreign")) {
            const QByteArray other = bytes({99, 0x03, 4, 1, 2, 3, 4});
            pieces << withCrc(other) + reply;
        } else if (fault == QLatin1String("split")) {
            pieces << reply.left(1) << reply.mid(1, 3) << reply.mid(4);
        } else {
            pieces << reply;
        }
        int at = s->delayMs;
        for (const QByteArray &p : pieces) {
            QTimer::singleShot(at, this, [this, p] { write(p); });
            at += 15;
        }
    }

    QSocketNotifier *notifier = nullptr;
    int master = -1;
    int held = -1;
    QString path;
    QByteArray pending;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    Line line;
    bool stdinQuit = false;
    QList<QPair<int, QString>> startFaults;
    auto usage = [](const QString &why) {
        fprintf(stderr, "rs485sim: %s\n(see rs485sim --help)\n", why.toLocal8Bit().constData());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromUtf8(argv[i]);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            fputs(kHelp, stdout);
            return 0;
        } else if (a == QLatin1String("--stdin-quit")) {
            stdinQuit = true;
        } else if (a == QLatin1String("--slave") && i + 1 < argc) {
            Slave s;
            QString error;
            if (!configure(s, QString::fromUtf8(argv[++i]), &error))
                return usage(error);
            line.slaves.append(s);
        } else if (a == QLatin1String("--link") && i + 1 < argc) {
            line.link = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        } else if (a == QLatin1String("--fault") && i + 2 < argc) {
            startFaults.append({atoi(argv[i + 1]), QString::fromUtf8(argv[i + 2])});
            i += 2;
        } else {
            return usage(QStringLiteral("unknown argument '%1'").arg(a));
        }
    }
    if (line.slaves.isEmpty()) {
        Slave s;
        QString error;
        configure(s, QString(), &error);
        line.slaves.append(s);
    }
    for (const auto &f : startFaults) {
        QString error;
        Slave *s = line.slave(f.first);
        if (!s)
            return usage(QStringLiteral("no slave %1").arg(f.first));
        if (!addFaults(*s, f.second, &error))
            return usage(error);
    }
    QString error;
    if (!line.open(&error)) {
        fprintf(stderr, "rs485sim: pty: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    if (pipe(g_signalPipe) == 0) {
        fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
        auto *sn = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sn, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        struct sigaction sa {
        };
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    const auto command = [&line](const QString &text) {
        const QStringList w = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            return;
        if (w[0] == QLatin1String("quit")) {
            out(QStringLiteral("OK"));
            QCoreApplication::quit();
            return;
        }
        if (w[0] == QLatin1String("remove") && w.size() == 1) {
            line.close();
            out(QStringLiteral("OK"));
            return;
        }
        if (w[0] == QLatin1String("plug") && w.size() == 1) {
            QString error;
            if (line.isOpen()) {
                out(QStringLiteral("ERROR plugged in"));
            } else if (!line.open(&error)) {
                out(QStringLiteral("ERROR ") + error);
            } else {
                out(QStringLiteral("OK"));
                out(QStringLiteral("DEVICE rs485 ") + line.devicePath());
            }
            return;
        }
        if (w[0] == QLatin1String("noise") && w.size() == 2) {
            line.noise(w[1].toInt());
            out(QStringLiteral("OK"));
            return;
        }
        Slave *s = w.size() >= 2 ? line.slave(w[1].toInt()) : nullptr;
        QString why;
        bool done = false;
        if (!s) {
            why = QStringLiteral("no slave '%1'").arg(w.value(1));
        } else if (w[0] == QLatin1String("count") && w.size() == 3) {
            bool ok = false;
            const qint32 v = w[2].toInt(&ok);
            if (ok)
                s->put32(37, v);
            else
                why = QStringLiteral("bad count");
            done = ok;
        } else if (w[0] == QLatin1String("fault") && w.size() == 3) {
            done = addFaults(*s, w[2], &why);
        } else if (w[0] == QLatin1String("clear") && w.size() == 2) {
            s->faults.clear();
            done = true;
        } else {
            why = QStringLiteral("unknown command '%1'").arg(text.trimmed());
        }
        out(done ? QStringLiteral("OK") : QStringLiteral("ERROR ") + why);
    };

    QByteArray stdinBuffer;
    auto *in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(in, &QSocketNotifier::activated, &app, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            in->setEnabled(false);
            if (stdinQuit)
                QCoreApplication::quit();
            return;
        }
        stdinBuffer.append(buf, int(n));
        int nl;
        while ((nl = stdinBuffer.indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(stdinBuffer.left(nl));
            stdinBuffer.remove(0, nl + 1);
            command(text);
        }
    });

    out(QStringLiteral("DEVICE rs485 ") + line.devicePath());
    out(QStringLiteral("READY"));
    const int rc = app.exec();
    if (!line.link.isEmpty())
        ::unlink(line.link.toLocal8Bit().constData());
    return rc;
}
