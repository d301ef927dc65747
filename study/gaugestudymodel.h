#pragma once

#include "gaugestudy.h"
#include "studyjournal.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class Journal;

// One indicator's guided gauge study: what is measured next, the readings so far and the
// results. Every reading is in the journal before it counts, so a study goes on after a
// crash. The study view shows this; a measurement the window takes while a study is active
// is handed to take().
class GaugeStudyModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool type1 READ isType1 NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(int filled READ filled NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(bool complete READ complete NOTIFY changed)
    Q_PROPERTY(int current READ current NOTIFY changed)
    Q_PROPERTY(QVariantList cells READ cells NOTIFY changed)
    Q_PROPERTY(QString results READ results NOTIFY changed)
    Q_PROPERTY(QString verdict READ verdict NOTIFY changed)
    Q_PROPERTY(QString plannedOrder READ plannedOrder NOTIFY planChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
public:
    GaugeStudyModel(Journal *journal, int indicator, QObject *parent = nullptr);

    bool active() const { return study.id != 0; }
    bool isType1() const { return study.kind == StudyRecord::Type1; }
    QString prompt() const;
    int filled() const;
    int total() const { return active() ? study.cellCount() : 0; }
    bool complete() const { return active() && filled() == total(); }
    int current() const; // position in the order measured next; -1: none
    QVariantList cells() const;
    QString results() const;
    QString verdict() const;
    QString plannedOrder() const { return m_plannedOrder; }
    QString lastError() const { return m_error; }

    const StudyRecord &record() const { return study; }
    // The last reading of each cell by cell index; NaN: not measured.
    const QVector<double> &values() const { return m_values; }
    stats::GaugeData gaugeData() const;
    std::vector<double> type1Values() const; // in the order taken
    // The share of T about xm that a type 1 study's readings are held against (Cgk's).
    double type1BandShare() const { return study.cgkShare; }
    // A study read from a file (for a report): shown, charted and written, not journalled.
    void show(const StudyRecord &record, const QVector<double> &values);

    // The setup of the next study and its order, shown before it starts. names: one a line
    // or comma-separated; empty names are A, B, C, D.
    Q_INVOKABLE QString plan(bool type1, int parts, const QString &names, int appraisers,
                             int trials, bool randomOrder);
    // Type 1: Cg = cgShare T / (cgSpread s), Cgk = (cgkShare T - |bias|) / (cgkSpread s);
    // shares of T in (0, 1], spreads in s above 0. Kept with the study.
    Q_INVOKABLE bool start(double reference, double tolerance, const QString &unit,
                           double cgShare = 0.2, double cgSpread = 6.0, double cgkShare = 0.1,
                           double cgkSpread = 3.0);
    // The next cell (or the one chosen by measureAgain()) gets the value.
    Q_INVOKABLE bool take(double value, const QDateTime &at = QDateTime());
    // The cell at that position of the order is measured by the next take().
    Q_INVOKABLE void measureAgain(int position);
    // Ends the study (the journal keeps it); the view goes.
    Q_INVOKABLE void close();
    // The indicator's study not closed, from the journal.
    bool restore();

    Q_INVOKABLE bool exportCsv(const QString &path);
    Q_INVOKABLE bool saveWorkbook(const QString &path);
    // One page of the figures, the verdict and the charts.
    Q_INVOKABLE bool savePdf(const QString &path);
    // The page's title: the indicator, the kind of study, its unit and start.
    QString reportTitle() const;

signals:
    void changed();
    void planChanged();

private:
    QString cellLabel(int cell) const;
    void fill(int cell, double value);

    QPointer<Journal> journal;
    int indicator;
    StudyRecord study;
    StudyRecord planned;
    QVector<double> m_values;
    int m_again = -1; // cell to measure again
    QString m_plannedOrder;
    QString m_error;
};
