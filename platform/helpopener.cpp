#include "helpopener.h"

#include <QDesktopServices>
#include <QDir>

namespace {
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
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("build/html/index.html")));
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
