#pragma once

#include "processworkbook.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class ResultDialogs;
class TableSource;
struct lxw_workbook;

// Sheets of a room of its own added after the tables' and the process sheets; an lxw_error.
using ExtraSheets = std::function<int(lxw_workbook *)>;

// Writes an indicator's tables: CSV with a decimal comma, XLSX with one sheet per table,
// and prints the scene. Texts that could not be written stay in pendingTables and go into
// the next file that is written.
class ResultSaver : public QObject
{
    Q_OBJECT
public:
    // window: parent of the dialogs and message boxes. dialogs: the seam through which
    // file and print dialogs are asked; nullptr means the real Qt dialogs.
    explicit ResultSaver(QWidget *window, ResultDialogs *dialogs = nullptr,
                         QObject *parent = nullptr);
    ~ResultSaver() override;
    // The dialogs a saver made without its own uses (tests script them); nullptr: Qt's.
    static void setDefaultDialogs(ResultDialogs *dialogs);

    enum class Outcome { Cancelled, Written, Failed };
    // The measurement table through the save dialog (both filters). A name without the
    // extension ".csv", ".xls" or ".xlsx" gets the one of the chosen filter. A table that was
    // not written is not kept pending: the caller's table still holds it. process: the same
    // table for the workbook's statistics and data sheets (the CSV file does not show it).
    // fileName: written there without the dialog (by its extension, CSV or XLSX).
    Outcome saveMeas(TableSource &table, const ProcessTable &process = {},
                     const QString &fileName = QString());
    Outcome saveMeas(const QString &textcsv, const ProcessTable &process = {},
                     const QString &fileName = QString());
    // Writes the given sheets (title, table), then the statistics and data sheets of the
    // process tables, as the whole workbook, silently; the pending texts are not touched.
    bool saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                         const QList<TableSource *> &tables,
                         const QList<ProcessTable> &process = {});
    bool saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                         const QStringList &tables, const QList<ProcessTable> &process = {});
    bool saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                         const std::vector<std::unique_ptr<TableSource>> &tables,
                         const QList<ProcessTable> &process = {});
    void selectAutoSaveFile();
    void saveChartToCSV(const QString &chartText);
    void saveChartToXLS(const QString &chartText);
    // The same, the table read piece by piece while it is written.
    void saveChartToCSV(TableSource &chart);
    void saveChartToXLS(TableSource &chart);
    // interactive: a failure shows the "Проблема записи" box; auto-save stays silent.
    // last: a table written after the pending ones, read piece by piece; if the file cannot
    // be written it stays where it is (the chart, the scene's table), not pending.
    bool saveToCSV(const QString &fileName, bool interactive = true, TableSource *last = nullptr);
    bool saveToXLS(const QString &fileName, bool interactive = true, TableSource *last = nullptr);
    // Renders the whole scene widget on one page, aspect kept.
    void printChart(QWidget *scene);
    // A picture of the scene (a scene window grabbed), scaled to the page.
    void printChart(const QImage &scene);
    // Writes a report page to path; false (and why) when it cannot.
    using ReportWriter = std::function<bool(const QString &path, QString *error)>;
    // The process figures' page, made by write, to a file the save dialog asks for.
    Outcome saveProcessReport(const ReportWriter &write);

    QStringList pendingTables;
    // The measurement tables among them; a workbook shows each after all the texts' sheets.
    QList<ProcessTable> pendingProcess;
    QString autoSaveFile = QStringLiteral("indicator.xlsx");
    // Added to every workbook this saver writes while it is set (a CSV file does not show it).
    ExtraSheets extraSheets;

    // Writes the workbook and tells nothing: no window, no log, no saver; safe in any thread.
    static bool writeXlsx(const QString &fileName, const QStringList &titles,
                          const QList<TableSource *> &tables, const QList<ProcessTable> &process,
                          QString *error, const ExtraSheets &extra = ExtraSheets());
    // The outcome of a silent save written elsewhere (a worker thread): logged when it failed.
    bool reportSave(const QString &fileName, bool ok, const QString &error)
    {
        return finishSave(fileName, ok, error, false);
    }

    // Why the last save failed (system or writer text); empty after a success.
    QString lastError() const { return lastErrorText; }

private:
    // Tells a failure (log, and the box when interactive); the pending texts are not touched.
    bool finishSave(const QString &fileName, bool ok, const QString &error, bool interactive);
    void clearPending();
    QList<TableSource *> tablesToWrite(std::vector<std::unique_ptr<TableSource>> &own,
                                       TableSource *last) const;

    QWidget *window;
    ResultDialogs *dialogs;
    std::unique_ptr<ResultDialogs> ownDialogs;
    QString lastErrorText;
};
