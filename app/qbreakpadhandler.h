#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

struct QBreakpadHandlerPrivate;

// Process-wide crash-dump handler: writes a minidump of the crashing process into a
// directory beside the executable. Configured once at start-up, passive until a crash.
class QBreakpadHandler : public QObject
{
    Q_OBJECT
public:
    // The single handler of the process, created on first use and never destroyed, so the
    // exception handler stays installed until the process ends.
    static QBreakpadHandler *instance();

    // A relative path is taken beside the executable. The directory is created; when that
    // fails or it is not writable, crash dumps stay off and the program goes on.
    void setDumpPath(const QString &path);

    // Where dumps go, in order of preference, when the directory beside the executable cannot
    // take them (an installed program): the user's state directory,
    // ~/.local/state/telvo/crashes on Linux; without a home directory the working directory's
    // crashes/, then one in the temporary directory.
    static QStringList fallbackDumpPaths();
    static QStringList fallbackDumpPaths(const QString &stateHome, const QString &home,
                                         const QString &workDir, const QString &tempDir);

    // Whether the program in programDir was installed by the package (its documents beside).
    static bool isPackaged(const QString &programDir);

    // setDumpPath(path), and the fallback directory when path cannot take dumps or the program
    // is packaged. Returns the event-log line saying where dumps go then (or that they are
    // off); empty for path itself.
    QString setDumpPathWithFallback(const QString &path, bool packaged);

    // Absolute dump directory, empty until setDumpPath succeeded.
    QString dumpPath() const;

private:
    QBreakpadHandler();
    ~QBreakpadHandler() override;
    Q_DISABLE_COPY(QBreakpadHandler)

    QScopedPointer<QBreakpadHandlerPrivate> d;
};
