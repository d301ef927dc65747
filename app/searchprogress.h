#pragma once

#include <QObject>
#include <QString>

// What the main window's scene shows of a running search: whether one runs, what it tries now
// (kind of sensor and port, as a line of plain text), and the operator's request to stop it.
class SearchProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
public:
    explicit SearchProgress(QObject *parent = nullptr) : QObject(parent) {}

    bool running() const { return m_running; }
    QString step() const { return m_step; }
    bool stopping() const { return m_stopping; }

    void begin();
    void setStep(const QString &text);
    void end();

    // The scene's stop button; the window passes it on to discovery.
    Q_INVOKABLE void stop();

signals:
    void changed();
    void stopRequested();

private:
    bool m_running = false;
    bool m_stopping = false;
    QString m_step;
};
