#include "resultsaver.h"

#include "logger.h"
#include "processworkbook.h"
#include "resultdialogs.h"
#include "tablesource.h"
#include "xlsxtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

const QString writeProblemTitle = QStringLiteral("Проблема записи");

QString systemError(int code)
{
    return qt_error_string(code);
}

// A name beside the target that no one else uses; the writer creates the file itself, so it
// gets the ordinary permissions of a new file.
QString temporaryNameBeside(const QFileInfo &target)
{
    const QString dir = target.absolutePath();
    for (;;) {
        const QString name =
            QStringLiteral("%1/.%2.%3.tmp")
                .arg(dir, target.fileName().left(128))
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

// Temporary files of saves that were cut short (the program killed mid-write) would pile up
// beside the workbook; only one program instance runs, so any that are there are stale.
void removeLeftovers(const QFileInfo &target)
{
    QDir dir(target.absolutePath());
    const QString prefix = QStringLiteral(".") + target.fileName().left(128) + QLatin1Char('.');
    const QRegularExpression stale(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                   QStringLiteral("[0-9a-f]{8}\\.tmp$"));
    const QStringList names = dir.entryList({prefix + QStringLiteral("*.tmp")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (stale.match(name).hasMatch())
            dir.remove(name);
    }
}

// The written bytes must be on the disk before they replace the old file; a delayed write
// error shows here on some file systems.
bool syncHandle(int fd, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fd);
    Q_UNUSED(error);
    return true;
#else
    if (fd < 0)
        return true;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        *error = systemError(errno);
        return false;
    }
    return true;
#endif
}

bool syncFile(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(error);
    return true;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    const bool ok = syncHandle(fd, error);
    ::close(fd);
    return ok;
#endif
}

// A rename is on the disk only once the directory that holds the name is: before that, a
// power cut may bring back the old file, or none, after the rows were counted as saved.
bool syncDirectory(const QString &dir, QString *error)
{
#ifdef Q_OS_WIN
    // MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
    Q_UNUSED(dir);
    Q_UNUSED(error);
    return true;
#else
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    bool ok = true;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        *error = systemError(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
#endif
}

// The directory a save's file ends up in: that of the file a link points to, as the link is
// not replaced.
QString finalDirectory(const QString &fileName)
{
    const QFileInfo named(fileName);
    return QFileInfo(named.isSymLink() ? named.symLinkTarget() : named.absoluteFilePath())
        .absolutePath();
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = qt_error_string(int(GetLastError()));
        return false;
    }
    return true;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = systemError(errno);
        return false;
    }
    return true;
#endif
}

// How a field of a table line ended.
enum class FieldEnd { Separator, Text };

// Cuts the next field of a table line (up to end, without its line feed) in place and
// returns it, zero-terminated; *p moves past it and its separator. A field in double
// quotes may hold ";" and line feeds, and "" in it stands for one quote.
char *nextField(char **p, char *end, FieldEnd *how)
{
    char *const start = *p;
    char *in = start;
    char *out = start;
    if (in < end && *in == '"') {
        ++in;
        while (in < end) {
            if (*in == '"') {
                if (in + 1 < end && in[1] == '"') {
                    *out++ = '"';
                    in += 2;
                    continue;
                }
                ++in;
                break;
            }
            *out++ = *in++;
        }
    }
    // Unquoted text, or what follows a closing quote up to the separator.
    while (in < end && *in != ';')
        *out++ = *in++;
    *how = in < end ? FieldEnd::Separator : FieldEnd::Text;
    *p = in < end ? in + 1 : end;
    *out = '\0'; // out <= in, and *end may be written
    return start;
}

// A text we wrote with a leading apostrophe so that a spreadsheet does not read it as a
// formula; a workbook cell is text anyway, so it gets the operator's text back.
const char *cellText(const char *field)
{
    if (field[0] == '\'' && field[1] && std::strchr("=+-@\t\r'", field[1]))
        return field + 1;
    return field;
}

// The end of the last whole line of bytes (just past its line feed), a line feed inside
// a quoted field not counting; *quoted carries the state from one piece to the next.
int wholeLinesEnd(const QByteArray &bytes, int from, bool *quoted)
{
    int end = -1;
    for (int i = from; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '"')
            *quoted = !*quoted;
        else if (c == '\n' && !*quoted)
            end = i + 1;
    }
    return end;
}

// Writes one sheet per table into path, a piece of each table at a time, so that a
// million-line table costs no more than one piece; then the sheets of the measurement tables.
bool writeWorkbook(const QString &path, const QString &tmpDir, const QStringList &titles,
                   const QList<TableSource *> &tables, const QList<ProcessTable> &process,
                   const ExtraSheets &extra, QString *error)
{
    QByteArray dir = QDir::toNativeSeparators(tmpDir).toUtf8();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = dir.data();
    lxw_workbook *workbook = workbook_new_opt(path.toUtf8().constData(), &options);
    if (!workbook) {
        *error = QString::fromUtf8(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
        return false;
    }
    lxw_error failure = setWorkbookAuthor(workbook);

    QString piece;
    for (int n = 0; failure == LXW_NO_ERROR && n < tables.size(); ++n) {
        // A title the workbook refuses (one it has already, a character it does not take)
        // must not cost the save: the sheet gets a numbered one instead.
        QByteArray title = xlsxPlainText(titles.value(n)).toUtf8();
        for (int k = n + 1; title.isEmpty() ||
                            workbook_validate_sheet_name(workbook, title.constData()) != LXW_NO_ERROR;
             ++k)
            title = QStringLiteral("Лист %1").arg(k).toUtf8();
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, title.constData());
        if (!sheet) {
            failure = LXW_ERROR_PARAMETER_VALIDATION;
            break;
        }
        failure = worksheet_set_column(sheet, 0, 0, 30, nullptr);
        lxw_row_t row = 0;
        // One line [p, lineEnd) without its line feed; *lineEnd may be written.
        auto writeRow = [&](char *p, char *lineEnd) {
            if (row >= LXW_ROW_MAX) {
                failure = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
                return;
            }
            if (p == lineEnd) {
                // No cell to write; the row is still declared so it is there.
                failure = worksheet_set_row(sheet, row, LXW_DEF_ROW_HEIGHT, nullptr);
            }
            FieldEnd how = FieldEnd::Separator;
            for (lxw_col_t col = 0; p < lineEnd && how == FieldEnd::Separator &&
                                    failure == LXW_NO_ERROR;
                 ++col) {
                const char *field = nextField(&p, lineEnd, &how);
                if (*field)
                    failure = worksheet_write_string(sheet, row, col, cellText(field), nullptr);
            }
            ++row;
        };
        TableSource *table = tables.at(n);
        table->rewind();
        piece.clear();
        // A quoted name may hold a line feed, so a line may run on into the next piece.
        QByteArray bytes;
        bool quoted = false;
        while (failure == LXW_NO_ERROR && table->nextLines(piece)) {
            const int scanned = bytes.size();
            bytes += xlsxCellText(piece).toUtf8();
            piece.clear();
            const int whole = wholeLinesEnd(bytes, scanned, &quoted);
            if (whole < 0)
                continue;
            // Cut in place at ";" and "\n".
            char *p = bytes.data();
            char *const end = p + whole;
            while (p < end && failure == LXW_NO_ERROR) {
                char *lineEnd = p;
                for (bool q = false; lineEnd < end && (q || *lineEnd != '\n'); ++lineEnd)
                    q = *lineEnd == '"' ? !q : q;
                writeRow(p, lineEnd);
                p = lineEnd + 1;
            }
            bytes.remove(0, whole);
        }
        // The last line: without a line feed after it, or the empty one after the last.
        if (failure == LXW_NO_ERROR)
            writeRow(bytes.data(), bytes.data() + bytes.size());
    }
    // After the tables' own sheets, so that those keep their places.
    for (int k = 0; failure == LXW_NO_ERROR && k < process.size(); ++k)
        failure = lxw_error(addProcessSheets(workbook, process[k],
                                             k ? QStringLiteral(" %1").arg(k + 1) : QString()));
    if (failure == LXW_NO_ERROR && extra)
        failure = lxw_error(extra(workbook));
    // Closing also frees the workbook, so it is closed after a failure too.
    const lxw_error closed = workbook_close(workbook);
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR) {
        *error = QString::fromUtf8(lxw_strerror(failure));
        return false;
    }
    return true;
}

QStringList numberedTitles(int n)
{
    QStringList titles;
    for (int i = 1; i <= n; ++i)
        titles << QStringLiteral("Лист %1").arg(i);
    return titles;
}

ResultDialogs *g_defaultDialogs = nullptr;

} // namespace

void ResultSaver::setDefaultDialogs(ResultDialogs *dialogs)
{
    g_defaultDialogs = dialogs;
}

ResultSaver::ResultSaver(QWidget *window, ResultDialogs *dialogs, QObject *parent)
    : QObject(parent), window(window), dialogs(dialogs ? dialogs : g_defaultDialogs)
{
    if (!this->dialogs) {
        ownDialogs = std::make_unique<QtResultDialogs>();
        this->dialogs = ownDialogs.get();
    }
}

ResultSaver::~ResultSaver() = default;

ResultSaver::Outcome ResultSaver::saveMeas(const QString &textcsv, const ProcessTable &process,
                                           const QString &fileName)
{
    TextTableSource table(textcsv);
    return saveMeas(table, process, fileName);
}

ResultSaver::Outcome ResultSaver::saveMeas(TableSource &table, const ProcessTable &process,
                                           const QString &given)
{
    const QStringList filters = {QStringLiteral("Таблица XLSX (*.xlsx)"),
                                 QStringLiteral("Таблица CSV (*.csv)")};
    QString filter = filters.at(0);
    QString fileName =
        given.isEmpty() ? dialogs->saveFileName(window, filters, QString(), &filter) : given;
    if (fileName.isEmpty())
        return Outcome::Cancelled;
    // By the name's own extension, not by ".csv" anywhere in the path.
    auto kind = [](const QString &name) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix == QLatin1String("csv"))
            return 1;
        return suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") ? 2 : 0;
    };
    // A name typed without its extension would otherwise write nothing at all.
    if (kind(fileName) == 0)
        fileName += filter == filters.at(1) ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    const bool asCsv = kind(fileName) == 1;
    if (!process.isEmpty())
        pendingProcess.append(process);
    const bool ok = asCsv ? saveToCSV(fileName, true, &table) : saveToXLS(fileName, true, &table);
    if (ok)
        return Outcome::Written;
    // The table it came from is kept, so the text is not written twice later.
    if (!process.isEmpty())
        pendingProcess.removeLast();
    return Outcome::Failed;
}

void ResultSaver::selectAutoSaveFile()
{
    const QString fileName =
        dialogs->getSaveFileName(window, QStringLiteral("Выберите файл для автосохранения"),
                                 autoSaveFile, QStringLiteral("Excel file (*.xlsx)"));
    if (!fileName.isEmpty())
        autoSaveFile = fileName;
}

void ResultSaver::saveChartToCSV(const QString &chartText)
{
    TextTableSource table(chartText);
    saveChartToCSV(table);
}

void ResultSaver::saveChartToXLS(const QString &chartText)
{
    TextTableSource table(chartText);
    saveChartToXLS(table);
}

void ResultSaver::saveChartToCSV(TableSource &chart)
{
    const QString fileName = dialogs->saveFileName(window, {QStringLiteral("Таблица (*.csv)")},
                                                   QStringLiteral("csv"), nullptr);
    if (!fileName.isEmpty())
        saveToCSV(fileName, true, &chart);
}

void ResultSaver::saveChartToXLS(TableSource &chart)
{
    const QString fileName = dialogs->saveFileName(window, {QStringLiteral("Таблица (*.xlsx)")},
                                                   QStringLiteral("xlsx"), nullptr);
    if (!fileName.isEmpty())
        saveToXLS(fileName, true, &chart);
}

QList<TableSource *> ResultSaver::tablesToWrite(std::vector<std::unique_ptr<TableSource>> &own,
                                                TableSource *last) const
{
    QList<TableSource *> tables;
    for (const QString &text : pendingTables) {
        own.emplace_back(new TextTableSource(text));
        tables << own.back().get();
    }
    if (last)
        tables << last;
    return tables;
}

bool ResultSaver::saveToCSV(const QString &fileName, bool interactive, TableSource *last)
{
    if (pendingTables.isEmpty() && !last)
        return false;
    // A new file replaces the old one only once it is complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return finishSave(fileName, false, file.errorString(), interactive);
    QTextStream out(&file);
    std::vector<std::unique_ptr<TableSource>> own;
    QString part;
    for (TableSource *table : tablesToWrite(own, last)) {
        // Every "." but the first character of the table becomes a decimal comma; the last
        // character is the appended line feed. Written a piece at a time to keep memory flat.
        table->rewind();
        bool first = true;
        while (table->nextLines(part)) {
            QChar *c = part.data();
            for (int i = first ? 1 : 0; i < part.size(); ++i)
                if (c[i] == QLatin1Char('.'))
                    c[i] = QLatin1Char(',');
            first = first && part.isEmpty();
            out << part;
            part.clear();
        }
        out << "\n\n";
    }
    out.flush();
    file.flush();
    QString syncError;
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        const QString error = file.errorString();
        file.cancelWriting();
        file.commit();
        return finishSave(fileName, false, error, interactive);
    }
    // The framework syncs the new file before it replaces the old one, but does not say when
    // that fails.
    if (!syncHandle(file.handle(), &syncError)) {
        file.cancelWriting();
        file.commit();
        return finishSave(fileName, false, syncError, interactive);
    }
    if (!file.commit())
        return finishSave(fileName, false, file.errorString(), interactive);
    if (!syncDirectory(finalDirectory(fileName), &syncError))
        return finishSave(fileName, false, syncError, interactive);
    clearPending();
    return finishSave(fileName, true, QString(), interactive);
}

bool ResultSaver::saveToXLS(const QString &fileName, bool interactive, TableSource *last)
{
    if (pendingTables.isEmpty() && !last)
        return false;
    QString error;
    std::vector<std::unique_ptr<TableSource>> own;
    const QList<TableSource *> tables = tablesToWrite(own, last);
    const bool ok =
        writeXlsx(fileName, numberedTitles(tables.size()), tables, pendingProcess, &error,
                  extraSheets);
    if (ok)
        clearPending();
    return finishSave(fileName, ok, error, interactive);
}

bool ResultSaver::saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                                  const QStringList &tables, const QList<ProcessTable> &process)
{
    std::vector<std::unique_ptr<TableSource>> own;
    for (const QString &text : tables)
        own.emplace_back(new TextTableSource(text));
    return saveSheetsToXLS(fileName, titles, own, process);
}

bool ResultSaver::saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                                  const std::vector<std::unique_ptr<TableSource>> &tables,
                                  const QList<ProcessTable> &process)
{
    QList<TableSource *> sources;
    for (const auto &t : tables)
        sources << t.get();
    return saveSheetsToXLS(fileName, titles, sources, process);
}

bool ResultSaver::saveSheetsToXLS(const QString &fileName, const QStringList &titles,
                                  const QList<TableSource *> &tables,
                                  const QList<ProcessTable> &process)
{
    if (tables.isEmpty() && !extraSheets)
        return false;
    QString error;
    const bool ok = writeXlsx(fileName, titles, tables, process, &error, extraSheets);
    return finishSave(fileName, ok, error, false);
}

bool ResultSaver::writeXlsx(const QString &fileName, const QStringList &titles,
                            const QList<TableSource *> &tables,
                            const QList<ProcessTable> &process, QString *error,
                            const ExtraSheets &extra)
{
    // Through a link the file it points to is replaced, as QSaveFile does for CSV.
    const QFileInfo named(fileName);
    const QFileInfo target(named.isSymLink() ? named.symLinkTarget() : fileName);
    const QFileInfo dir(target.absolutePath());
    if (target.exists() && !target.isFile()) {
        // A FIFO, device or socket is no place for a workbook, and is no directory either.
        *error = target.isDir() ? systemError(EISDIR) : QStringLiteral("Not a regular file");
        return false;
    }
    if (!dir.isDir()) {
        *error = systemError(ENOENT);
        return false;
    }
    if (!dir.isWritable()) {
        *error = systemError(EACCES);
        return false;
    }

    // The writer opens its output at the path it is given and leaves a broken file there
    // when it fails, so it writes beside the target and the target is replaced afterwards.
    removeLeftovers(target);
    const QString temporary = temporaryNameBeside(target);
    bool ok = writeWorkbook(temporary, dir.absoluteFilePath(), titles, tables, process, extra,
                            error) &&
              syncFile(temporary, error);
    if (ok && target.exists())
        QFile::setPermissions(temporary, target.permissions());
    ok = ok && replaceFile(temporary, target.absoluteFilePath(), error);
    if (!ok)
        QFile::remove(temporary);
    return ok && syncDirectory(dir.absoluteFilePath(), error);
}

void ResultSaver::clearPending()
{
    pendingTables.clear();
    pendingProcess.clear();
}

bool ResultSaver::finishSave(const QString &fileName, bool ok, const QString &error,
                             bool interactive)
{
    if (ok) {
        lastErrorText.clear();
        return true;
    }
    lastErrorText = error.isEmpty() ? QStringLiteral("unknown error") : error;
    if (Logger *log = Logger::instance())
        log->writeLine(QStringLiteral("Невозможна запись в файл %1: %2")
                           .arg(QDir::toNativeSeparators(fileName), lastErrorText));
    if (interactive) {
        QMessageBox box(QMessageBox::Warning, writeProblemTitle,
                        QStringLiteral("Невозможна запись в файл %1:\n%2.")
                            .arg(QDir::toNativeSeparators(fileName), lastErrorText),
                        QMessageBox::Ok, window);
        // A file name may hold anything, markup too.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return false;
}

ResultSaver::Outcome ResultSaver::saveProcessReport(const ReportWriter &write)
{
    if (!write)
        return Outcome::Cancelled;
    QString path = dialogs->saveFileName(window, {QStringLiteral("Отчёт (*.pdf)")},
                                         QStringLiteral("pdf"), nullptr);
    if (path.isEmpty())
        return Outcome::Cancelled;
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QLatin1String(".pdf");
    QString error;
    const bool ok = write(path, &error);
    return finishSave(path, ok, error, true) ? Outcome::Written : Outcome::Failed;
}

void ResultSaver::printChart(QWidget *scene)
{
    if (!scene)
        return;
    QPixmap pixmap(scene->size());
    scene->render(&pixmap, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    printChart(pixmap.toImage());
}

void ResultSaver::printChart(const QImage &scene)
{
    if (scene.isNull())
        return;
    QPrinter printer(QPrinter::ScreenResolution);
    if (!dialogs->print(&printer, window))
        return;
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (Logger *log = Logger::instance())
            log->writeLine(QStringLiteral("Невозможна печать"));
        return;
    }
    const QRect rect = painter.viewport();
    QSize size = scene.size();
    size.scale(rect.size(), Qt::KeepAspectRatio);
    painter.setViewport(rect.x(), rect.y() + (rect.height() - size.height()) / 2, size.width(),
                        size.height());
    painter.setWindow(scene.rect());
    painter.drawImage(0, 0, scene);
    painter.end();
}
