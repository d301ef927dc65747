#include "helpopener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace
{
HelpOpener::Handler &handler()
{
    static HelpOpener::Handler h;
    return h;
}
} // namespace

QString HelpOpener::relativePath()
{
    return QDir::toNativeSeparators(QStringLiteral("build/html/index.html"));
}

QUrl HelpOpener::helpUrl()
{
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("build/html/index.html"));
    if (!QFileInfo::exists(local)) {
        // An installed program: the package keeps the pages under share/doc beside bin/.
        const QString installed =
            QDir::cleanPath(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../share/doc/telvo/html/index.html"));
        if (QFileInfo::exists(installed))
            return QUrl::fromLocalFile(installed);
    }
    return QUrl::fromLocalFile(local);
}

bool HelpOpener::open()
{
    const QUrl url = helpUrl();
    if (handler())
        return handler()(url);
    // Windows and Linux alike: the desktop opens the file with the program registered for HTML.
    return QDesktopServices::openUrl(url);
}

void HelpOpener::setHandler(Handler h)
{
    handler() = std::move(h);
}
