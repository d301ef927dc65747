// Helper for the crash-dump tests: installs the handler on the directory given as first
// argument, reports the resolved directory on stdout, then either waits to be killed
// ("wait") or faults by itself ("null": a write through a null pointer, "abort").
#include "qbreakpadhandler.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// volatile keeps the compiler from proving the fault away
int *volatile g_nowhere = nullptr;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: crasher <dump path> wait|null|abort\n");
        return 2;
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
