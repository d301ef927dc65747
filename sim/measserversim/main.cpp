// Measurement-server simulator: publishes N sensors as Modbus TCP holding registers and sends
// their readings as datagrams. Written from the register map and datagram layout alone, with
// no code shared with the program, so that it checks the client rather than mirrors it.
//
// Prints "DEVICE server <addr>:<port>" and "READY" on stdout; commands on stdin, one a line:
//   stop | start                 Modbus server and datagrams off / on again
//   modbus off | modbus on       Modbus server only (datagrams go on)
//   pause | resume               datagrams only
//   active <i> <0|1>             active flag of sensor i
//   pedal <i>                    pressed in the next datagram of sensor i only
//   pedal <i> <0|1>              pedal held / released
//   silent <i> <0|1>             sensor i sends no datagrams
//   value <i> <raw>              fixed reading x 1000 for sensor i ("value <i> motion" undoes)
//   id <i> <id>                  identifier of sensor i
//   signature good|bad           registers 1-3
//   count <n>                    register 16 as given (may be out of range)
//   stats                        prints a STATS line
//   quit
// Every command is answered with "OK <command>" (or "ERR <command>").

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QModbusPdu>
#include <QModbusTcpServer>
#include <QSocketNotifier>
#include <QTextCodec>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kMaxSensors = 32;
constexpr int kIdBase = 256;
constexpr int kBlockBase = 512;
constexpr int kBlockStride = 128;
constexpr int kMapSize = kBlockBase + kBlockStride * kMaxSensors;

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

void out(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Register number r lives at protocol address r - 1.
int addr(int reg)
{
    return reg - 1;
}

struct Counters {
    quint64 reads = 0;
    quint64 readRegisters = 0;
    quint64 writes = 0;
    quint64 other = 0;
    quint64 datagrams = 0;
};

class SimServer : public QModbusTcpServer
{
public:
    Counters counters;
    QVector<quint64> commandWrites = QVector<quint64>(kMaxSensors, 0);
    bool logRequests = false;
    QElapsedTimer clock;

protected:
    QModbusResponse processRequest(const QModbusPdu &request) override
    {
        const QByteArray d = request.data();
        auto word = [&d](int at) {
            return d.size() >= at + 2 ? (quint8(d[at]) << 8) | quint8(d[at + 1]) : -1;
        };
        switch (request.functionCode()) {
        case QModbusPdu::ReadHoldingRegisters: {
            ++counters.reads;
            const int count = word(2);
            counters.readRegisters += count > 0 ? quint64(count) : 0;
            if (logRequests)
                out(QByteArray("REQ ") + QByteArray::number(clock.elapsed()) + " read " +
                    QByteArray::number(word(0) + 1) + ' ' + QByteArray::number(count));
            break;
        }
        case QModbusPdu::WriteSingleRegister: {
            ++counters.writes;
            const int reg = word(0) + 1;
            const int off = reg - kBlockBase;
            if (off >= 0 && off % kBlockStride == 4 && off / kBlockStride < kMaxSensors)
                ++commandWrites[off / kBlockStride];
            if (logRequests)
                out(QByteArray("REQ ") + QByteArray::number(clock.elapsed()) + " write " +
                    QByteArray::number(reg) + ' ' + QByteArray::number(word(2)));
            break;
        }
        default:
            ++counters.other;
            if (logRequests)
                out(QByteArray("REQ ") + QByteArray::number(clock.elapsed()) + " function " +
                    QByteArray::number(int(request.functionCode())));
            break;
        }
        QModbusResponse response = QModbusTcpServer::processRequest(request);
        // Offset 5 (unused by the client) shows how many commands the sensor received.
        if (request.functionCode() == QModbusPdu::WriteSingleRegister) {
            const int off = word(0) + 1 - kBlockBase;
            if (off >= 0 && off % kBlockStride == 4 && off / kBlockStride < kMaxSensors)
                setData(QModbusDataUnit::HoldingRegisters, quint16(addr(kBlockBase + off + 1)),
                        quint16(commandWrites[off / kBlockStride]));
        }
        return response;
    }
};

struct Sensor {
    quint16 id = 0;
    bool silent = false;
    bool pedalHeld = false;
    bool pedalPulse = false;
    bool fixed = false;
    qint32 fixedRaw = 0;
    quint64 sent = 0;
};

class Simulator : public QObject
{
public:
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 502;
    QString target;
    quint16 targetPort = 50101;
    int sensorCount = 3;
    double rate = 10.0;
    int firstId = 12345;
    bool paused = false;
    bool running = false;
    double amplitude = 50.0;
    double period = 4.0;

    SimServer server;
    QUdpSocket udp;
    QTimer sendTimer;
    QElapsedTimer rateClock;
    quint64 roundsSent = 0;
    QVector<Sensor> sensors;
    QElapsedTimer motionClock;

    bool setUp(bool logRequests, bool badSignature)
    {
        server.logRequests = logRequests;
        server.clock.start();
        motionClock.start();
        QModbusDataUnitMap map;
        map.insert(QModbusDataUnit::HoldingRegisters,
                   QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, kMapSize));
        server.setMap(map);
        server.setServerAddress(1);
        server.setConnectionParameter(QModbusDevice::NetworkAddressParameter, address);
        server.setConnectionParameter(QModbusDevice::NetworkPortParameter, port);

        setSignature(!badSignature);
        setReg(16, quint16(sensorCount));
        sensors.resize(sensorCount);
        for (int i = 0; i < sensorCount; ++i) {
            sensors[i].id = quint16(firstId + i);
            fillBlock(i);
        }

        if (!udp.bind(QHostAddress(address), 0)) {
            out("ERROR datagram socket: " + udp.errorString().toUtf8());
            return false;
        }
        sendTimer.setTimerType(Qt::PreciseTimer);
        const int interval = rate > 0 ? qBound(1, int(1000.0 / rate), 100) : 100;
        sendTimer.setInterval(interval);
        QObject::connect(&sendTimer, &QTimer::timeout, this, [this]() { sendDue(); });
        return start();
    }

    void setReg(int reg, quint16 v)
    {
        server.setData(QModbusDataUnit::HoldingRegisters, quint16(addr(reg)), v);
    }

    void setReg32(int reg, qint32 v)
    {
        setReg(reg, quint16(quint32(v) >> 16));
        setReg(reg + 1, quint16(quint32(v) & 0xFFFF));
    }

    void setText(int reg, int regs, const QString &text)
    {
        QByteArray bytes = QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
        bytes = bytes.left(regs * 2).leftJustified(regs * 2, '\0');
        for (int k = 0; k < regs; ++k)
            setReg(reg + k, quint16((quint8(bytes[2 * k]) << 8) | quint8(bytes[2 * k + 1])));
    }

    void setSignature(bool good)
    {
        setReg(1, good ? 0x6D25 : 0x1234);
        setReg(2, good ? 0xB177 : 0x5678);
        setReg(3, 1);
    }

    int block(int i) const { return kBlockBase + kBlockStride * i; }

    void fillBlock(int i)
    {
        setReg(kIdBase + i, sensors[i].id);
        const int b = block(i);
        setReg32(b + 0, rawReading(i));
        setReg(b + 3, 1);
        setReg(b + 6, quint16(i % 5 + 1));
        setReg(b + 8, quint16((15 << 8) | 3)); // 15 March
        setReg(b + 9, 2021);
        setReg32(b + 10, -1000 * (100 + i));
        setReg32(b + 12, 1000 * (100 + i) + 999);
        setReg(b + 14, quint16(10 + i));
        setReg(b + 15, quint16(20 + i));
        setText(b + 16, 8, QStringLiteral("mkm"));
        setText(b + 32, 16, QStringLiteral("Датчик %1").arg(i + 1));
    }

    qint32 rawReading(int i) const
    {
        if (sensors[i].fixed)
            return sensors[i].fixedRaw;
        const double t = motionClock.elapsed() / 1000.0;
        const double um = amplitude * std::sin(2.0 * M_PI * t / period + 0.7 * i) + i;
        return qint32(std::lround(um * 1000.0));
    }

    bool start()
    {
        if (!server.connectDevice()) {
            out("ERROR modbus server: " + server.errorString().toUtf8());
            return false;
        }
        running = true;
        restartDatagrams();
        return true;
    }

    void stop()
    {
        running = false;
        sendTimer.stop();
        server.disconnectDevice();
    }

    void restartDatagrams()
    {
        sendTimer.stop();
        if (!running || paused || rate <= 0)
            return;
        rateClock.start();
        roundsSent = 0;
        sendTimer.start();
    }

    void sendDue()
    {
        const quint64 due = quint64(double(rateClock.elapsed()) * rate / 1000.0);
        // After a stall, catch up a little but do not flood.
        quint64 rounds = due > roundsSent ? due - roundsSent : 0;
        if (rounds > 10) {
            roundsSent = due - 10;
            rounds = 10;
        }
        const QHostAddress dest(target);
        for (quint64 r = 0; r < rounds; ++r) {
            for (int i = 0; i < sensors.size(); ++i) {
                Sensor &s = sensors[i];
                if (s.silent)
                    continue;
                const qint32 raw = rawReading(i);
                const bool pressed = s.pedalHeld || s.pedalPulse;
                s.pedalPulse = false;
                const quint32 u = quint32(raw);
                const char rec[7] = {char(s.id & 0xFF),     char(s.id >> 8),
                                     char(pressed ? 1 : 0), char(u & 0xFF),
                                     char((u >> 8) & 0xFF), char((u >> 16) & 0xFF),
                                     char((u >> 24) & 0xFF)};
                udp.writeDatagram(rec, 7, dest, targetPort);
                setReg32(block(i), raw);
                ++s.sent;
                ++server.counters.datagrams;
            }
            ++roundsSent;
        }
    }

    QByteArray stats() const
    {
        const Counters &c = server.counters;
        QByteArray line = "STATS reads " + QByteArray::number(c.reads) + " readregs " +
                          QByteArray::number(c.readRegisters) + " writes " +
                          QByteArray::number(c.writes) + " other " + QByteArray::number(c.other) +
                          " datagrams " + QByteArray::number(c.datagrams) + " sent";
        for (int i = 0; i < sensors.size(); ++i)
            line += (i ? ',' : ' ') + QByteArray::number(sensors[i].sent);
        line += " commands";
        for (int i = 0; i < sensors.size(); ++i)
            line += (i ? ',' : ' ') + QByteArray::number(server.commandWrites[i]);
        return line;
    }

    bool command(const QByteArray &line)
    {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.isEmpty() || w[0].isEmpty())
            return true;
        const QByteArray &cmd = w[0];
        auto index = [&](int at, bool *ok) {
            const int i = w.size() > at ? w[at].toInt(ok) : -1;
            if (i < 0 || i >= sensors.size())
                *ok = false;
            return i;
        };
        bool ok = true;
        if (cmd == "stop") {
            stop();
        } else if (cmd == "start") {
            if (!running)
                ok = start();
        } else if (cmd == "modbus" && w.size() == 2 && (w[1] == "off" || w[1] == "on")) {
            if (w[1] == "off")
                server.disconnectDevice();
            else if (server.state() == QModbusDevice::UnconnectedState)
                ok = server.connectDevice();
        } else if (cmd == "pause") {
            paused = true;
            restartDatagrams();
        } else if (cmd == "resume") {
            paused = false;
            restartDatagrams();
        } else if (cmd == "active" && w.size() == 3) {
            const int i = index(1, &ok);
            if (ok)
                setReg(block(i) + 3, quint16(w[2].toInt()));
        } else if (cmd == "pedal" && (w.size() == 2 || w.size() == 3)) {
            const int i = index(1, &ok);
            if (ok && w.size() == 2)
                sensors[i].pedalPulse = true;
            else if (ok)
                sensors[i].pedalHeld = w[2].toInt() != 0;
        } else if (cmd == "silent" && w.size() == 3) {
            const int i = index(1, &ok);
            if (ok)
                sensors[i].silent = w[2].toInt() != 0;
        } else if (cmd == "value" && w.size() == 3) {
            const int i = index(1, &ok);
            if (ok) {
                sensors[i].fixed = w[2] != "motion";
                sensors[i].fixedRaw = w[2].toInt();
                setReg32(block(i), rawReading(i));
            }
        } else if (cmd == "id" && w.size() == 3) {
            const int i = index(1, &ok);
            if (ok) {
                sensors[i].id = quint16(w[2].toInt());
                setReg(kIdBase + i, sensors[i].id);
            }
        } else if (cmd == "signature" && w.size() == 2) {
            setSignature(w[1] == "good");
        } else if (cmd == "count" && w.size() == 2) {
            setReg(16, quint16(w[1].toInt()));
        } else if (cmd == "stats") {
            out(stats());
        } else if (cmd == "quit") {
            QCoreApplication::quit();
        } else {
            ok = false;
        }
        out((ok ? "OK " : "ERR ") + line.simplified());
        return ok;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measurement-server simulator"));
    parser.addHelpOption();
    const QCommandLineOption addressOpt(QStringLiteral("address"),
                                        QStringLiteral("Listen address (default 127.0.0.1)."),
                                        QStringLiteral("addr"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("TCP port (502)."),
                                     QStringLiteral("port"), QStringLiteral("502"));
    const QCommandLineOption targetOpt(
        QStringLiteral("target"), QStringLiteral("Datagram destination (default: the address)."),
        QStringLiteral("addr"));
    const QCommandLineOption targetPortOpt(QStringLiteral("target-port"),
                                           QStringLiteral("Datagram port (50101)."),
                                           QStringLiteral("port"), QStringLiteral("50101"));
    const QCommandLineOption sensorsOpt(QStringLiteral("sensors"),
                                        QStringLiteral("Number of sensors, 0-32 (3)."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption rateOpt(QStringLiteral("rate"),
                                     QStringLiteral("Readings per second per sensor (10)."),
                                     QStringLiteral("r"), QStringLiteral("10"));
    const QCommandLineOption firstIdOpt(QStringLiteral("first-id"),
                                        QStringLiteral("Identifier of sensor 0 (12345)."),
                                        QStringLiteral("id"), QStringLiteral("12345"));
    const QCommandLineOption pausedOpt(QStringLiteral("paused"),
                                       QStringLiteral("No datagrams until \"resume\"."));
    const QCommandLineOption badSigOpt(QStringLiteral("bad-signature"),
                                       QStringLiteral("Do not identify as a measurement server."));
    const QCommandLineOption logOpt(QStringLiteral("log-requests"),
                                    QStringLiteral("Print a REQ line per Modbus request."));
    const QCommandLineOption stdinQuitOpt(QStringLiteral("stdin-quit"),
                                          QStringLiteral("Exit when stdin closes."));
    parser.addOptions({addressOpt, portOpt, targetOpt, targetPortOpt, sensorsOpt, rateOpt,
                       firstIdOpt, pausedOpt, badSigOpt, logOpt, stdinQuitOpt});
    parser.process(app);

    Simulator sim;
    sim.address = parser.value(addressOpt);
    sim.port = quint16(parser.value(portOpt).toUInt());
    sim.target = parser.isSet(targetOpt) ? parser.value(targetOpt) : sim.address;
    sim.targetPort = quint16(parser.value(targetPortOpt).toUInt());
    sim.sensorCount = qBound(0, parser.value(sensorsOpt).toInt(), kMaxSensors);
    sim.rate = qMax(0.0, parser.value(rateOpt).toDouble());
    sim.firstId = parser.value(firstIdOpt).toInt();
    sim.paused = parser.isSet(pausedOpt);
    const bool stdinQuit = parser.isSet(stdinQuitOpt);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier sigNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    if (!sim.setUp(parser.isSet(logOpt), parser.isSet(badSigOpt)))
        return 2;

    QByteArray pending;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&]() {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            stdinNotifier.setEnabled(false);
            if (stdinQuit)
                QCoreApplication::quit();
            return;
        }
        pending.append(buf, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            sim.command(line);
        }
    });

    out("DEVICE server " + sim.address.toUtf8() + ':' + QByteArray::number(sim.port));
    out("READY");
    const int rc = app.exec();
    sim.stop();
    return rc;
}
