#include "logger.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QTextCodec>
#include <QTextStream>

namespace {
QPointer<Logger> g_logger;
}

Logger *Logger::instance(QObject *parent)
{
    if (!g_logger && parent)
        g_logger = new Logger(parent);
    return g_logger.data();
}

Logger::Logger(QObject *parent) : QObject(parent)
{
    // The file shares the logger's parent so both go together with the main window (without
    // a parent it is the logger's own child).
    file = new QFile(QStringLiteral("telvo.log"), parent ? parent : static_cast<QObject *>(this));
    file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    writeLine(QStringLiteral("Начало записи ") +
              QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
}

Logger::~Logger()
{
    if (g_logger == this)
        g_logger = nullptr;
}

void Logger::write(const QString &text)
{
    if (!file || !file->isOpen())
        return;
    QTextStream stream(file);
    stream.setCodec(QTextCodec::codecForName("Windows-1251"));
    stream << text;
    stream.flush();
    file->flush();
}

void Logger::writeLine(const QString &text)
{
    write(text + QLatin1Char('\n'));
}

QString Logger::hexText(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() * 5);
    for (int i = 0; i < bytes.size(); ++i) {
        out += QStringLiteral("0x") + QString::number(quint8(bytes.at(i)), 16);
        out += ((i + 1) % 16 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return out;
}

void Logger::writeHex(const QByteArray &bytes)
{
    writeLine(hexText(bytes));
}
