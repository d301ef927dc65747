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

QString &programDir()
{
    static QString dir;
    return dir;
}
} // namespace

QString HelpOpener::relativePath()
{
    return QDir::toNativeSeparators(QStringLiteral("build/html/index.html"));
}

QStringList HelpOpener::candidates()
{
    const QString exeDir =
        programDir().isEmpty() ? QCoreApplication::applicationDirPath() : programDir();
    return {
        QDir::current().absoluteFilePath(QStringLiteral("build/html/index.html")),
        QDir::cleanPath(exeDir + QStringLiteral("/html/index.html")),
        QDir::cleanPath(exeDir + QStringLiteral("/../share/telvo/help/index.html")),
    };
}

QUrl HelpOpener::helpUrl()
{
    for (const QString &path : candidates()) {
        if (QFileInfo(path).isFile())
            return QUrl::fromLocalFile(path);
    }
    return QUrl();
}

bool HelpOpener::open()
{
    const QUrl url = helpUrl();
    if (url.isEmpty())
        return false;
    if (handler())
        return handler()(url);
    // Windows and Linux alike: the desktop opens the file with the program registered for HTML.
    return QDesktopServices::openUrl(url);
}

QString HelpOpener::failureText()
{
    const QUrl url = helpUrl();
    if (!url.isEmpty())
        return QStringLiteral("Не удалось открыть страницу помощи %1: в системе нет программы "
                              "для просмотра HTML.")
            .arg(QDir::toNativeSeparators(url.toLocalFile()));
    QStringList places;
    for (const QString &path : candidates())
        places << QDir::toNativeSeparators(path);
    return QStringLiteral("Страницы помощи не найдены. Они ищутся здесь:\n") +
           places.join(QLatin1Char('\n'));
}

void HelpOpener::setHandler(Handler h)
{
    handler() = std::move(h);
}

void HelpOpener::setProgramDir(const QString &dir)
{
    programDir() = dir;
}
