// devicesim: converter sensors and indicator-head modules on pseudo-terminals.
#include "convertersim.h"
#include "headsim.h"
#include "simoptions.h"

#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const char kHelp[] = R"(Usage: devicesim DEVICE... [--seed N] [--stdin-quit]

Each device gets a pseudo-terminal of its own. On stdout the simulator prints one line
"DEVICE <kind> <path>" per device, in command-line order (device index 0, 1, ...), then
"READY". Later lines are "EVENT <index> <text>" (commands seen, saves, unplugs), a new
"DEVICE" line after a replug, and one "OK" or "ERROR <why>" per stdin command.
It exits on SIGTERM, SIGINT, the stdin command "quit", and, with --stdin-quit, when stdin
is closed.

Devices:
  --converter KEY=VALUE,...   converter sensor (38400 baud; WAIT, INIT, SAVE)
      serial=12345 type=1 variant=0 accuracy=0 (byte 8; 0x2C with type 3 = precise)
      precision=0|2 (2: hundredths, sets accuracy=0x2C and type 3 unless type is 3 or 5)
      date=04.08.2021 (raw day/month/year bytes, impossible dates allowed)
      periods=100 rangeword=<range> zerorange=10 presetrange=50 unit=мкм mask=0x1FFFFF
      name= (user name, Windows-1251, 16 bytes)
      range=100 gain=1000 zero=500000 nonlinear=0.01: the generated table, points
          +range..-range, count = zero + gain*v*(1 + nonlinear*(v/range)^2)
      table=V:C/V:C/... 21 points +10..-10 as stored (values in hundredths when precise)
      base=1000000 (second counter; first = base + count)
      recordlen=N (send only the first N bytes of the record)
      rate=100 (frames per second after INIT)
  --head KEY=VALUE,...        indicator-head module (9600 baud; streams by itself)
      serial=21005 (five digits, the first two are the year) rate=10
      press=EVERY_MS[:HOLD_MS] (button pressed for HOLD_MS, default 300, every EVERY_MS)
      sign=plus|angle ('+'/'-' or '>'/'<') sep=- (the byte at offset 12)
  Both kinds:
      motion=fixed:V | sine:AMPLITUDE:HZ[:OFFSET] | steps:V1/V2/...:MS | ramp:FROM:TO:S
      buffer=4096 (frames are dropped while this many bytes wait unread, as on a wire)
      strict=1 (0: ignore the line speed; 1: a port set to the wrong baud rate sees noise
          and the device ignores what it receives)
      link=PATH (a symlink to the pty, the same path after a replug, removed while unplugged)
  --fault NAME[:N][,NAME...]  faults of the device given last (N = only the next N times)

Faults (also at run time through stdin):
  silence          sends nothing and ignores commands
  garbage          random bytes before frames
  torn             frames cut in half
  split            frames written in two parts 40 ms apart
  flood            frames back to back as fast as the line takes them
  stray-dd         a single 0xDD before the record marker (converter)
  equal-counts     points 0 and -1 of the sent table have equal counts (converter)
  truncated-init   the record stops in the middle of the table (converter)
  no-frames        answers INIT with its record, then sends no frames (converter)
  unplug[:MS]      close the pty and open a new one after MS ms (default 1000)
  remove / plug    close the pty / open a new one
  none             clear every fault

Stdin commands (one per line):
  fault I NAME[:N]   value I V   motion I SPEC   press I [MS]   quit
)";

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    const ssize_t r = ::write(g_signalPipe[1], &c, 1);
    (void)r;
}

QString argUtf8(char *arg)
{
    return QString::fromUtf8(arg);
}

class Controller : public QObject
{
public:
    QList<SimDevice *> devices;

    void command(const QString &line)
    {
        const QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            return;
        if (w[0] == QLatin1String("quit")) {
            simPrint(QStringLiteral("OK"));
            QCoreApplication::quit();
            return;
        }
        bool ok = false;
        const int i = w.value(1).toInt(&ok);
        SimDevice *d = ok && i >= 0 && i < devices.size() ? devices[i] : nullptr;
        QString error;
        bool done = false;
        if (!d) {
            error = QStringLiteral("no device '%1'").arg(w.value(1));
        } else if (w[0] == QLatin1String("fault") && w.size() == 3) {
            done = d->applyFault(w[2], &error);
        } else if (w[0] == QLatin1String("value") && w.size() == 3) {
            const double v = w[2].toDouble(&ok);
            if (ok)
                d->setFixedValue(v);
            else
                error = QStringLiteral("bad value");
            done = ok;
        } else if (w[0] == QLatin1String("motion") && w.size() == 3) {
            done = d->setMotion(w[2], &error);
        } else if (w[0] == QLatin1String("press") && (w.size() == 2 || w.size() == 3)) {
            const int ms = w.size() == 3 ? w[2].toInt(&ok) : 300;
            done = d->press(ok ? ms : 0, &error);
        } else {
            error = QStringLiteral("unknown command '%1'").arg(line.trimmed());
        }
        simPrint(done ? QStringLiteral("OK") : QStringLiteral("ERROR ") + error);
    }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    signal(SIGPIPE, SIG_IGN);

    struct Spec {
        QString kind;
        QString options;
        QStringList faults;
    };
    QList<Spec> specs;
    bool stdinQuit = false;
    quint32 seed = 1;
    auto usage = [](const QString &why) {
        fprintf(stderr, "devicesim: %s\n(see devicesim --help)\n", why.toLocal8Bit().constData());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const QString a = argUtf8(argv[i]);
        const bool hasValue = i + 1 < argc && !QByteArray(argv[i + 1]).startsWith("--");
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            fputs(kHelp, stdout);
            return 0;
        } else if (a == QLatin1String("--stdin-quit")) {
            stdinQuit = true;
        } else if (a == QLatin1String("--converter") || a == QLatin1String("--head")) {
            specs.append({a.mid(2), hasValue ? argUtf8(argv[++i]) : QString(), {}});
        } else if (a == QLatin1String("--fault")) {
            if (specs.isEmpty() || !hasValue)
                return usage(QStringLiteral("--fault needs a device before it and a name"));
            specs.last().faults += argUtf8(argv[++i]).split(QLatin1Char(','));
        } else if (a == QLatin1String("--seed") && hasValue) {
            seed = argUtf8(argv[++i]).toUInt();
        } else {
            return usage(QStringLiteral("unknown argument '%1'").arg(a));
        }
    }
    if (specs.isEmpty())
        return usage(QStringLiteral("no device given"));

    Controller controller;
    for (const Spec &s : specs) {
        const int index = controller.devices.size();
        SimDevice *d;
        QStringList keys;
        if (s.kind == QLatin1String("converter")) {
            d = new ConverterSim(index, seed, &controller);
            keys = ConverterSim::keys();
        } else {
            d = new HeadSim(index, seed, &controller);
            keys = HeadSim::keys();
        }
        controller.devices.append(d);
        SimOptions o;
        QString error;
        if (!o.parse(s.options, keys, &error) || !d->configure(o, &error))
            return usage(QStringLiteral("device %1 (%2): %3").arg(index).arg(s.kind, error));
        for (const QString &f : s.faults) {
            if (f == QLatin1String("unplug") || f.startsWith(QLatin1String("unplug:")) ||
                f == QLatin1String("plug"))
                return usage(QStringLiteral("'%1' is a run-time action").arg(f));
            if (f != QLatin1String("remove") && !d->applyFault(f, &error))
                return usage(error);
        }
    }
    for (int i = 0; i < specs.size(); ++i) {
        QString error;
        if (!controller.devices[i]->plug(&error)) {
            fprintf(stderr, "devicesim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        if (specs[i].faults.contains(QStringLiteral("remove")))
            controller.devices[i]->applyFault(QStringLiteral("remove"), &error);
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
            const QString line = QString::fromUtf8(stdinBuffer.left(nl));
            stdinBuffer.remove(0, nl + 1);
            controller.command(line);
        }
    });

    simPrint(QStringLiteral("READY"));
    const int rc = app.exec();
    qDeleteAll(controller.devices);
    controller.devices.clear();
    return rc;
}
