#include "testenv.h"

#include <QCoreApplication>
#include <QDir>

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
