#pragma once

#include <QString>

class GaugeStudyModel;

// One A4 page of a gauge study: the title, the verdict, the figures (and the ANOVA table), and
// the charts painted by the very items the study view shows: R, X-bar and the interaction for
// an R&R, the run chart for a type 1 study. False (and why, in Russian) when the file cannot
// be written.
bool writeStudyPdf(GaugeStudyModel *study, const QString &title, const QString &path,
                   QString *error);
