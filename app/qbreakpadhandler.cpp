#include "qbreakpadhandler.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <memory>

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

#if defined(TELVO_HAVE_BREAKPAD)
#if defined(Q_OS_WIN)
#include <client/windows/handler/exception_handler.h>
#else
#include <client/linux/handler/exception_handler.h>
#include <common/linux/linux_libc_support.h>
#include <limits.h>
#include <unistd.h>
#endif
#endif

struct QBreakpadHandlerPrivate {
#if defined(TELVO_HAVE_BREAKPAD)
    std::unique_ptr<google_breakpad::ExceptionHandler> exceptionHandler;
#endif
    QString dumpPath;
    // Dumps are never uploaded; kept empty.
    QUrl uploadUrl;
};

namespace
{

constexpr char kWritten[] = "Succeed to write minidump";
constexpr char kNotWritten[] = "Failed to write minidump";

#if defined(TELVO_HAVE_BREAKPAD) && defined(Q_OS_WIN)

// Runs on the library's own thread while the faulting thread waits.
bool dumpCallback(const wchar_t *dumpDir, const wchar_t *minidumpId, void *context,
                  EXCEPTION_POINTERS *exinfo, MDRawAssertionInfo *assertion, bool succeeded)
{
    Q_UNUSED(context)
    Q_UNUSED(exinfo)
    Q_UNUSED(assertion)
    const QString path =
        QString::fromWCharArray(dumpDir) + QLatin1Char('/') + QString::fromWCharArray(minidumpId);
    qDebug("%s, dump path: %s\n", succeeded ? kWritten : kNotWritten, qPrintable(path));
    return succeeded;
}

#elif defined(TELVO_HAVE_BREAKPAD)

// On Linux this runs inside the signal handler of the crashed thread, where the heap and
// Qt's logging locks may be held by the fault: the text is composed in a static buffer and
// written straight to stderr, which is where the framework's debug output goes here.
bool dumpCallback(const google_breakpad::MinidumpDescriptor &descriptor, void *context,
                  bool succeeded)
{
    Q_UNUSED(context)
    static char text[PATH_MAX + 128];
    text[0] = '\0';
    my_strlcat(text, succeeded ? kWritten : kNotWritten, sizeof text);
    my_strlcat(text, ", dump path: ", sizeof text);
    // The library's path is directory/identifier.dmp; the message names it without extension.
    const char *path = descriptor.path();
    size_t start = my_strlen(text);
    my_strlcat(text, path, sizeof text);
    size_t end = my_strlen(text);
    if (end - start > 4 && my_strcmp(text + end - 4, ".dmp") == 0)
        text[end - 4] = '\0';
    my_strlcat(text, "\n\n", sizeof text);
    const size_t len = my_strlen(text);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, len - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return succeeded;
}

#endif

QAtomicInt g_state; // 0 not created, 1 being created, 2 created
QBreakpadHandler *g_instance = nullptr;

} // namespace

QBreakpadHandler *QBreakpadHandler::instance()
{
    if (g_state.testAndSetOrdered(0, 1)) {
        g_instance = new QBreakpadHandler;
        g_state.storeRelease(2);
    } else {
        while (g_state.loadAcquire() != 2)
            QThread::yieldCurrentThread();
    }
    return g_instance;
}

QBreakpadHandler::QBreakpadHandler() : QObject(nullptr), d(new QBreakpadHandlerPrivate) {}

QBreakpadHandler::~QBreakpadHandler() = default;

void QBreakpadHandler::setDumpPath(const QString &path)
{
    QString absPath = path;
    if (QDir::isRelativePath(absPath))
        absPath = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + path);

    QDir().mkpath(absPath);
    if (!QDir(absPath).exists()) {
        qDebug("Failed to set dump path which not exists: %s", qPrintable(absPath));
        return;
    }
    // The library would only find out at crash time, when nothing can be done about it.
    if (!QFileInfo(absPath).isWritable()) {
        qDebug("Failed to set dump path which is not writable: %s", qPrintable(absPath));
        return;
    }
    d->dumpPath = absPath;

#if defined(TELVO_HAVE_BREAKPAD) && defined(Q_OS_WIN)
    d->exceptionHandler.reset(new google_breakpad::ExceptionHandler(
        QDir::toNativeSeparators(absPath).toStdWString(), /*filter*/ nullptr, dumpCallback,
        /*context*/ nullptr, google_breakpad::ExceptionHandler::HANDLER_ALL));
#elif defined(TELVO_HAVE_BREAKPAD)
    // In-process: the library clones a helper of its own at crash time, no crash server.
    d->exceptionHandler.reset(new google_breakpad::ExceptionHandler(
        google_breakpad::MinidumpDescriptor(QFile::encodeName(absPath).toStdString()),
        /*filter*/ nullptr, dumpCallback, /*context*/ nullptr, /*install_handler*/ true,
        /*server_fd*/ -1));
#endif
}

QStringList QBreakpadHandler::fallbackDumpPaths(const QString &stateHome, const QString &home,
                                                const QString &workDir, const QString &tempDir)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(stateHome)
    Q_UNUSED(home)
    QStringList paths;
    const QString local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (QDir::isAbsolutePath(local))
        paths << QDir::cleanPath(local + QStringLiteral("/crashes"));
#else
    // Qt 5 knows no state location; this is the XDG base directory rule for it.
    if (QDir::isAbsolutePath(stateHome))
        return {QDir::cleanPath(stateHome + QStringLiteral("/telvo/crashes"))};
    if (QDir::isAbsolutePath(home) && QDir::cleanPath(home) != QDir::rootPath())
        return {QDir::cleanPath(home + QStringLiteral("/.local/state/telvo/crashes"))};
    // No home (a service, an empty environment): not the filesystem root, but where the
    // program runs, and the temporary directory if that is not writable either.
    QStringList paths;
#endif
    if (QDir::isAbsolutePath(workDir))
        paths << QDir::cleanPath(workDir + QStringLiteral("/crashes"));
    if (QDir::isAbsolutePath(tempDir)) {
#if defined(Q_OS_WIN)
        paths << QDir::cleanPath(tempDir + QStringLiteral("/telvo-crashes"));
#else
        // The temporary directory is shared: one directory per user.
        paths << QDir::cleanPath(tempDir + QStringLiteral("/telvo-crashes-") +
                                 QString::number(::getuid()));
#endif
    }
    return paths;
}

QStringList QBreakpadHandler::fallbackDumpPaths()
{
    return fallbackDumpPaths(qEnvironmentVariable("XDG_STATE_HOME"), qEnvironmentVariable("HOME"),
                             QDir::currentPath(), QDir::tempPath());
}

bool QBreakpadHandler::isPackaged(const QString &programDir)
{
    return QFileInfo::exists(programDir + QStringLiteral("/../share/doc/telvo/copyright"));
}

QString QBreakpadHandler::setDumpPathWithFallback(const QString &path, bool packaged)
{
    const QString before = d->dumpPath;
    d->dumpPath.clear();
    // A packaged program's directory is the system's (/usr/bin): not even root writes there.
    if (!packaged) {
        setDumpPath(path);
        if (!d->dumpPath.isEmpty())
            return QString();
    }
    const QString wanted =
        QDir::isRelativePath(path)
            ? QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + path)
            : QDir::cleanPath(path);
    const QStringList fallbacks = fallbackDumpPaths();
    for (const QString &fallback : fallbacks) {
        if (!packaged && fallback == wanted)
            continue;
        setDumpPath(fallback);
        if (d->dumpPath.isEmpty())
            continue;
        return packaged ? QStringLiteral("Аварийные дампы записываются в %1: программа "
                                         "установлена пакетом")
                              .arg(QDir::toNativeSeparators(fallback))
                        : QStringLiteral("Аварийные дампы записываются в %1: нет доступа на "
                                         "запись к %2")
                              .arg(QDir::toNativeSeparators(fallback),
                                   QDir::toNativeSeparators(wanted));
    }
    d->dumpPath = before;
    QStringList tried;
    if (!packaged)
        tried << wanted;
    tried << fallbacks;
    tried.removeDuplicates();
    if (tried.isEmpty())
        return QStringLiteral("Аварийные дампы не записываются");
    if (tried.size() == 1)
        return QStringLiteral("Аварийные дампы не записываются: нет доступа на запись к %1")
            .arg(QDir::toNativeSeparators(tried.first()));
    QStringList parts;
    for (const QString &path : qAsConst(tried))
        parts << QStringLiteral("ни к ") + QDir::toNativeSeparators(path);
    return QStringLiteral("Аварийные дампы не записываются: нет доступа на запись ") +
           parts.join(QStringLiteral(", "));
}

QString QBreakpadHandler::dumpPath() const
{
    return d->dumpPath;
}
