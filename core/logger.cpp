#include "logger.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QTextCodec>

namespace {
QPointer<Logger> g_logger;

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}
} // namespace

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
    started = now();
    writeLine(QStringLiteral("Начало записи ") + started);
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
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    const QByteArray bytes = codec->fromUnicode(text);
    if (file->size() > 0 && file->size() + bytes.size() > maxBytes) {
        rotate();
        if (!file->isOpen())
            return;
    }
    file->write(bytes);
    file->flush();
}

void Logger::rotate()
{
    const QString name = file->fileName();
    const QString older = name + QStringLiteral(".1");
    file->close();
    QFile::remove(older);
    QFile::rename(name, older);
    file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    file->write(codec->fromUnicode(QStringLiteral("Продолжение записи ") + now() +
                                   QStringLiteral(" (начало записи ") + started +
                                   QStringLiteral(")\n")));
    file->flush();
}

void Logger::writeLine(const QString &text)
{
    write(text + QLatin1Char('\n'));
}

void Logger::writeState(const QString &subject, const QString &text)
{
    auto it = states.find(subject);
    if (it != states.end() && it.value() == text)
        return;
    states.insert(subject, text);
    writeLine(text);
}

void Logger::endState(const QString &subject, const QString &text)
{
    if (states.remove(subject) > 0)
        writeLine(text);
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
