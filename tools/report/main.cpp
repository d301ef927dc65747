#include "reportcommands.h"

#include "lotreport.h"
#include "studycommands.h"

#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

const QList<ReportCommand> &reportCommands()
{
    // Each command registers here with the file that implements it.
    static const QList<ReportCommand> commands = {
        {"msa", "STUDY.csv [--tolerance T] [--json] [--pdf OUT]", runMsa},
        {"type1",
         "STUDY.csv --reference XM --tolerance T [--resolution STEP] [--cg-share 0.2] "
         "[--cg-spread 6] [--cgk-share 0.1] [--cgk-spread 3] [--json] [--pdf OUT]",
         runType1},
        {"lot",
         "JOURNAL --lot LOT [--operator NAME] [--part-from A] [--part-to B] [--from TIME] "
         "[--to TIME] [--out FILE.csv] [--xlsx FILE.xlsx] [--pdf FILE.pdf]",
         runLotReport},
        capabilityCommand(),
    };
    return commands;
}

namespace
{

int usage(QTextStream &out, int status)
{
    out << QString::fromUtf8("telvo-report: отчёты по журналу измерений\n"
                             "использование: telvo-report <команда> [параметры]\n");
    for (const ReportCommand &c : reportCommands())
        out << "  " << c.name << ' ' << QString::fromUtf8(c.usage) << '\n';
    out.flush();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Pages are painted with the program's fonts but never shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    QTextStream out(stdout);
    err.setCodec("UTF-8");
    out.setCodec("UTF-8");
    if (args.isEmpty())
        return usage(err, 2);
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))
        return usage(out, 0);
    const QString name = args.takeFirst();
    for (const ReportCommand &c : reportCommands()) {
        if (name == QLatin1String(c.name))
            return c.run(args);
    }
    err << QString::fromUtf8("telvo-report: неизвестная команда: ") << name << '\n';
    return usage(err, 2);
}
