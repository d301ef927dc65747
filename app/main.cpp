#include "devprobe.h"
#include "keepawake.h"
#include "logger.h"
#include "qbreakpadhandler.h"
#include "qttranslations.h"
#include "serialaccessnotice.h"
#include "singleinstance.h"
#include "telvo.h"

#include <QApplication>
#include <QMessageBox>
#include <QQuickStyle>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char one = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &one, 1);
}

// SIGTERM, SIGINT and SIGHUP close the main window as the operator would, so that the
// settings are saved (Ctrl+C in run.sh, a logout, `kill`).
void closeOnTermination(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buffer[16];
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], buffer, sizeof buffer);
        window->close();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    installQtTranslations(&app);
    DevProbe::watchLoop();
    // crash-dump handler; an installed program's directory is not writable, so it may fall back
    const QString dumpNotice =
        QBreakpadHandler::instance()->setDumpPathWithFallback(
            QStringLiteral("crashes"),
            QBreakpadHandler::isPackaged(QCoreApplication::applicationDirPath()));

    SingleInstance lock;
    if (!lock.acquire()) {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QStringLiteral("Приложение уже запущено.\n"
                                   "Вы можете запустить только один экземпляр приложения."));
        box.exec();
        return 1;
    }

    KeepAwake::request();
    Telvo::chooseSceneBackend();

    Telvo window;
    if (!dumpNotice.isEmpty() && Logger::instance())
        Logger::instance()->writeLine(dumpNotice);
    window.show();
    showSerialAccessNotice(&window);
#ifdef Q_OS_UNIX
    closeOnTermination(&window);
#endif
    return app.exec();
}
