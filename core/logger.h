#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QFile;

// Plain-text event log of the current run, "telvo.log" in the working directory.
// Every line is written and flushed at once so the log survives a crash. The file is kept
// below a size cap: when a line would pass it, the file becomes "telvo.log.1" (replacing an
// older one) and a new "telvo.log" goes on from there.
class Logger : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DefaultMaxBytes = 20 * 1024 * 1024;

    // With a parent: creates the log on first use. Without: returns the log or nullptr.
    static Logger *instance(QObject *parent = nullptr);

    explicit Logger(QObject *parent);
    ~Logger() override;

    void write(const QString &text);
    void writeLine(const QString &text);
    void writeHex(const QByteArray &bytes);

    // For a state that is seen again and again (a sensor that is not ready, at every poll):
    // the line is written when the subject's state begins or turns into another one, not
    // while it lasts.
    void writeState(const QString &subject, const QString &text);
    // The subject's state is over: the line is written once, and only if a state was.
    void endState(const QString &subject, const QString &text);
    bool inState(const QString &subject) const { return states.contains(subject); }
    // The subject is gone (its object deleted): a new one begins without a past state.
    void forgetState(const QString &subject) { states.remove(subject); }

    void setMaxBytes(qint64 bytes) { maxBytes = bytes; }
    qint64 maxSize() const { return maxBytes; }

    // The text writeHex writes, without the final line feed.
    static QString hexText(const QByteArray &bytes);

private:
    void rotate();

    QFile *file = nullptr;
    QString started;
    qint64 maxBytes = DefaultMaxBytes;
    QHash<QString, QString> states;
};
