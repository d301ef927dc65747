// Child of the saving fault test: writes the auto-save workbook again and again with a big
// table whose first row names the round, and prints "SAVED <round>" after each save, until
// it is killed.
#include "resultsaver.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int rows = QString::fromLatin1(argv[2]).toInt();
    ResultSaver saver(nullptr);
    QString body;
    for (int i = 0; i < rows; ++i)
        body += QStringLiteral("%1;10:15:%2.345;%3.5;-%3.25\n").arg(i + 1).arg(i % 60).arg(i);
    for (int round = 1;; ++round) {
        // As the window auto-saves: the whole workbook written again.
        if (!saver.saveSheetsToXLS(file, {QStringLiteral("Лист 1")},
                                   QStringList{QStringLiteral("Раунд;%1\n").arg(round) + body}))
            return 1;
        std::printf("SAVED %d\n", round);
        std::fflush(stdout);
    }
}
