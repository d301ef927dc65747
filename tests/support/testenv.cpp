#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextCodec>

namespace testenv {
QString buildDir()
{
    const QByteArray env = qgetenv("TELVO_BUILD_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
}

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("TELVO_SOURCE_DIR"));
}

QString simPath(const QString &name)
{
    return buildDir() + QStringLiteral("/sim/") + name;
}
} // namespace testenv

int testenv::logLineCount(const QString &text)
{
    QFile f(QStringLiteral("telvo.log"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString all = QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll());
    int n = 0;
    for (const QString &line : all.split(QLatin1Char('\n')))
        n += line.contains(text) ? 1 : 0;
    return n;
}
