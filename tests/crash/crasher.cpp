// Helper for the crash-dump tests: installs the handler on the directory given as first
// argument, reports the resolved directory on stdout, then either waits to be killed
// ("wait") or faults by itself ("null": a write through a null pointer, "abort").
// With a third argument "chain", a SIGSEGV handler installed before the crash-dump handler
// exits with status 77: it runs only when the dump callback passes the crash on.
#include "qbreakpadhandler.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// volatile keeps the compiler from proving the fault away
int *volatile g_nowhere = nullptr;

void previousHandler(int)
{
    static const char text[] = "previous handler ran\n";
    ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)n;
    _exit(77);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: crasher <dump path> wait|null|abort [chain]\n");
        return 2;
    }
    if (argc > 3 && std::strcmp(argv[3], "chain") == 0) {
        struct sigaction sa = {};
        sa.sa_handler = previousHandler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, nullptr);
    }
    QBreakpadHandler *handler = QBreakpadHandler::instance();
    if (QBreakpadHandler::instance() != handler)
        return 3;
    handler->setDumpPath(QString::fromLocal8Bit(argv[1]));
    std::printf("ready dump path: %s\n", qPrintable(handler->dumpPath()));
    std::fflush(stdout);

    const char *mode = argv[2];
    if (std::strcmp(mode, "null") == 0)
        QTimer::singleShot(0, [] { *g_nowhere = 42; });
    else if (std::strcmp(mode, "abort") == 0)
        QTimer::singleShot(0, [] { std::abort(); });
    return app.exec();
}
