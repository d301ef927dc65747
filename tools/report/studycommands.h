#pragma once

#include <QStringList>

// Gauge studies from a study's CSV: crossed gauge R&R and the type 1 study.
int runMsa(const QStringList &args);
int runType1(const QStringList &args);
