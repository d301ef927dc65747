#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFile;

// Plain-text event log of the current run, "telvo.log" in the working directory.
// Every line is written and flushed at once so the log survives a crash.
class Logger : public QObject
{
    Q_OBJECT
public:
    // With a parent: creates the log on first use. Without: returns the log or nullptr.
    static Logger *instance(QObject *parent = nullptr);

    explicit Logger(QObject *parent);
    ~Logger() override;

    void write(const QString &text);
    void writeLine(const QString &text);
    void writeHex(const QByteArray &bytes);

    // The text writeHex writes, without the final line feed.
    static QString hexText(const QByteArray &bytes);

private:
    QFile *file = nullptr;
};
