#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testenv {
// Build and source trees, as CTest hands them to every test.
QString buildDir();
QString sourceDir();
// A simulator program of sim/, started with arguments; see SimProcess.
QString simPath(const QString &name);
// Lines of the event log (telvo.log of the working directory) that contain text.
int logLineCount(const QString &text);
} // namespace testenv
