#pragma once

#include <QStringList>

#include <functional>

// One command of telvo-report: its arguments after the command's name; the exit status.
struct ReportCommand {
    const char *name;
    const char *usage;
    std::function<int(const QStringList &args)> run;
};

// Every command the program knows, in the order the help lists them.
const QList<ReportCommand> &reportCommands();

// The commands, each in a file of its own.
ReportCommand capabilityCommand(); // capability.cpp
