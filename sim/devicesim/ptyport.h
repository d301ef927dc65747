#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The device end of a pseudo-terminal. The simulator keeps a slave descriptor of its own
// open, so a program that opens and closes the port again and again never makes the master
// side hang up; writes never block, bytes the line cannot take are lost as on a real wire.
class PtyPort : public QObject
{
    Q_OBJECT
public:
    explicit PtyPort(QObject *parent = nullptr);
    ~PtyPort() override;

    bool open(QString *error);
    void close();
    bool isOpen() const { return master >= 0; }
    QString path() const { return slaveName; }

    // Bytes accepted by the line now (possibly fewer than given, never blocking).
    qint64 write(const QByteArray &data);
    // Bytes written but not yet read by the program on the other end.
    int backlog() const;
    // Line speed in baud as last set by whoever opened the port, 0 if unknown.
    int baudRate() const;
    // Asks for writable() whenever the line can take more (used by the flood fault).
    void setWriteNotification(bool on);

signals:
    void received(const QByteArray &data);
    void writable();

private slots:
    void onReadable();

private:
    int master = -1;
    int slave = -1;
    QString slaveName;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
};
