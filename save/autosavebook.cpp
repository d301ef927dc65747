#include "autosavebook.h"

#include "journal.h"
#include "logger.h"
#include "measrows.h"
#include "tablesource.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

struct WindowTables {
    QString name;
    QStringList tables;
    ProcessTable process;
    const BookRun *run = nullptr; // an open window's run, read when the workbook is written
    // A window that went: a row of each run its texts are, and of the run its figures are.
    QList<qint64> runRows;
    qint64 currentRow = 0;
    QString layout;
};

// path -> window number -> its tables; window numbers in order give the sheet order.
QHash<QString, QMap<int, WindowTables>> &books()
{
    static QHash<QString, QMap<int, WindowTables>> b;
    return b;
}

QPointer<Journal> g_journal;

// What each window's run in a workbook was last recorded in the journal as: an auto-save that
// changes nothing of it costs no synced commit on the GUI thread.
QHash<QString, QString> &recordedRuns()
{
    static QHash<QString, QString> r;
    return r;
}

QString recordSlot(const Journal *journal, const QString &key, int indicator)
{
    return QStringList{journal->identity(), key, QString::number(indicator)}.join(QChar(0x1f));
}

// Rows read back from the journal, owned by the tables and figures written from them.
class OwnedRows : public MeasRows
{
public:
    explicit OwnedRows(QList<JournalRow> rows) : list(std::move(rows)), view(list) {}
    int count() const override { return view.count(); }
    MeasRow at(int i) const override { return view.at(i); }
    double figureAt(int i, bool rangeMode) const override { return view.figureAt(i, rangeMode); }

private:
    const QList<JournalRow> list;
    RunMeasRows view;
};

QJsonValue number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

double numberOf(const QJsonValue &v)
{
    return v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

void log(const QString &text)
{
    if (Logger *l = Logger::instance())
        l->writeLine(text);
}

} // namespace

QString bookLayout(const QString &header, int accuracy, const ProcessTable &settings)
{
    QJsonObject o;
    o.insert(QStringLiteral("header"), header);
    o.insert(QStringLiteral("accuracy"), accuracy);
    o.insert(QStringLiteral("unit"), settings.unit);
    o.insert(QStringLiteral("tolerance"), settings.limits.tolerance);
    o.insert(QStringLiteral("upperOnly"), settings.limits.upperOnly);
    o.insert(QStringLiteral("low"), number(settings.limits.low));
    o.insert(QStringLiteral("high"), number(settings.limits.high));
    o.insert(QStringLiteral("spreadHigh"), number(settings.limits.spreadHigh));
    o.insert(QStringLiteral("checkPositions"), settings.limits.checkPositions);
    o.insert(QStringLiteral("nominal"), number(settings.limits.nominal));
    o.insert(QStringLiteral("subgroup"), settings.limits.subgroup);
    o.insert(QStringLiteral("subgroupS"), settings.limits.subgroupS);
    o.insert(QStringLiteral("rules"), int(settings.limits.rules));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool readBookLayout(const QString &text, QString *header, int *accuracy, ProcessTable *settings)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject o = doc.object();
    if (!doc.isObject() || !o.value(QStringLiteral("header")).isString())
        return false;
    *header = o.value(QStringLiteral("header")).toString();
    if (header->isEmpty())
        return false;
    // Decimals as a reading shows them: 0 to a few.
    *accuracy = qBound(0, o.value(QStringLiteral("accuracy")).toInt(1), 9);
    *settings = ProcessTable();
    settings->accuracy = *accuracy;
    settings->unit = o.value(QStringLiteral("unit")).toString();
    settings->limits.tolerance = o.value(QStringLiteral("tolerance")).toBool();
    settings->limits.upperOnly = o.value(QStringLiteral("upperOnly")).toBool();
    settings->limits.low = numberOf(o.value(QStringLiteral("low")));
    settings->limits.high = numberOf(o.value(QStringLiteral("high")));
    settings->limits.spreadHigh = numberOf(o.value(QStringLiteral("spreadHigh")));
    settings->limits.checkPositions = o.value(QStringLiteral("checkPositions")).toBool();
    settings->limits.nominal = numberOf(o.value(QStringLiteral("nominal")));
    const stats::Limits plain;
    settings->limits.subgroup = o.value(QStringLiteral("subgroup")).toInt(plain.subgroup);
    settings->limits.subgroupS = o.value(QStringLiteral("subgroupS")).toBool();
    settings->limits.rules = unsigned(o.value(QStringLiteral("rules")).toInt(int(plain.rules)));
    return true;
}

void AutoSaveBook::setJournal(Journal *journal)
{
    g_journal = journal;
}

QString AutoSaveBook::keyOf(const QString &path)
{
    const QFileInfo f(path);
    const QString canonical = f.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(f.absoluteFilePath()) : canonical;
}

QString sheetTitle(const QString &text)
{
    QString t = text;
    for (QChar &c : t) {
        if (QStringLiteral("*/:?[\\]").contains(c) || c < QLatin1Char(' '))
            c = QLatin1Char('_');
    }
    t = t.trimmed();
    // A leading or trailing apostrophe is refused too.
    if (t.startsWith(QLatin1Char('\'')))
        t[0] = QLatin1Char('_');
    if (t.size() > 31)
        t.truncate(31);
    if (t.endsWith(QLatin1Char('\'')))
        t[t.size() - 1] = QLatin1Char('_');
    return t;
}

void AutoSaveBook::setTables(const QString &path, int indicator, const QString &name,
                             const QStringList &tables, const ProcessTable &process)
{
    WindowTables w;
    w.name = name;
    w.tables = tables;
    w.process = process;
    books()[keyOf(path)][indicator] = w;
}

void AutoSaveBook::setRun(const QString &path, int indicator, const QString &name,
                          const BookRun *run)
{
    WindowTables w;
    w.name = name;
    w.run = run;
    books()[keyOf(path)][indicator] = w;
}

void AutoSaveBook::release(const BookRun *run)
{
    for (auto &book : books()) {
        for (WindowTables &w : book) {
            if (w.run != run)
                continue;
            w.tables = run->closedTables();
            w.runRows = run->closedRunRows();
            if (std::unique_ptr<TableSource> current = run->currentTable()) {
                w.tables.append(current->wholeText());
                w.runRows.append(run->currentRunRow());
                w.currentRow = run->currentRunRow();
                w.layout = run->currentLayout();
            }
            w.process = run->currentProcess();
            // Its rows are the window's; the kept table holds copies.
            if (w.process.source) {
                const int n = w.process.count();
                w.process.rows.reserve(n);
                for (int i = 0; i < n; ++i)
                    w.process.rows.append(w.process.source->at(i));
                w.process.source.reset();
            }
            w.run = nullptr;
        }
    }
}

void AutoSaveBook::forget(const QString &path, int indicator)
{
    if (g_journal) {
        g_journal->forgetBook(keyOf(path), indicator);
        recordedRuns().remove(recordSlot(g_journal, keyOf(path), indicator));
    }
    auto it = books().find(keyOf(path));
    if (it == books().end())
        return;
    it->remove(indicator);
    if (it->isEmpty())
        books().erase(it);
}

bool AutoSaveBook::sheets(const QString &path, QStringList *titles, QStringList *tables,
                          QList<ProcessTable> *process)
{
    std::vector<std::unique_ptr<TableSource>> sources;
    const bool ok = sheets(path, titles, &sources, process);
    tables->clear();
    for (const auto &t : sources)
        tables->append(t->wholeText());
    return ok;
}

bool AutoSaveBook::sheets(const QString &path, QStringList *titles,
                          std::vector<std::unique_ptr<TableSource>> *tables,
                          QList<ProcessTable> *process, QList<qint64> *fromJournal)
{
    titles->clear();
    tables->clear();
    if (process)
        process->clear();
    if (fromJournal)
        fromJournal->clear();
    const QString key = keyOf(path);
    const QMap<int, WindowTables> book = books().value(key);
    Journal *journal = g_journal.data();
    QMap<int, QList<JournalBookRun>> stored;
    if (journal) {
        QList<JournalBookRun> runs;
        if (!journal->bookRuns(key, &runs)) {
            // A journal file that is there but cannot be read may name runs of this workbook.
            if (QFileInfo::exists(journal->path())) {
                log(QStringLiteral("Автосохранение в файл %1 отложено: журнал не читается (%2)")
                        .arg(QDir::toNativeSeparators(path), journal->lastError()));
                return false;
            }
        }
        for (const JournalBookRun &r : qAsConst(runs))
            stored[r.indicator].append(r);
    }
    QList<int> windows = book.keys();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!book.contains(it.key()))
            windows.append(it.key());
    }
    std::sort(windows.begin(), windows.end());
    const bool shared = windows.size() > 1;
    for (const int indicator : qAsConst(windows)) {
        const auto it = book.constFind(indicator);
        const bool inMemory = it != book.cend();
        const QList<JournalBookRun> records = stored.value(indicator);
        std::vector<std::unique_ptr<TableSource>> own;
        ProcessTable runProcess;
        // The runs this program holds itself; the journal gives the others.
        QSet<qint64> held;
        if (inMemory && journal && !records.isEmpty()) {
            QList<qint64> rows = it->run ? it->run->closedRunRows() : it->runRows;
            if (it->run)
                rows.append(it->run->currentRunRow());
            for (qint64 id : qAsConst(rows)) {
                const JournalRow r = id != 0 ? journal->row(journal->currentId(id)) : JournalRow();
                if (r.id > 0)
                    held.insert(r.run);
            }
        }
        for (int k = 0; k < records.size(); ++k) {
            const JournalBookRun &record = records.at(k);
            if (held.contains(record.run))
                continue;
            QString header;
            int accuracy = 1;
            ProcessTable settings;
            if (!readBookLayout(record.layout, &header, &accuracy, &settings))
                continue;
            QList<JournalRow> rows;
            QString error;
            if (!Journal::readRun(journal->path(), indicator, record.run,
                                  std::numeric_limits<qint64>::max(), &rows, &error)) {
                log(QStringLiteral("Автосохранение в файл %1 отложено: журнал не читается (%2)")
                        .arg(QDir::toNativeSeparators(path), error));
                return false;
            }
            if (rows.isEmpty())
                continue; // every row of it deleted
            if (fromJournal) {
                for (const JournalRow &r : qAsConst(rows)) {
                    if (!r.saved)
                        fromJournal->append(r.id);
                }
            }
            const bool range = rows.first().rangeMode;
            auto source = std::make_shared<OwnedRows>(rows);
            own.emplace_back(new MeasTableSource(header, source, range, accuracy));
            // The current run of a window not open gets its figures' sheets, as an open one's.
            if (!inMemory && k == records.size() - 1 &&
                record.run == journal->currentRun(indicator)) {
                runProcess = settings;
                runProcess.rangeMode = range;
                runProcess.source = source;
            }
        }
        if (inMemory) {
            const QStringList texts = it->run ? it->run->closedTables() : it->tables;
            for (const QString &text : texts)
                own.emplace_back(new TextTableSource(text));
            if (it->run) {
                if (std::unique_ptr<TableSource> current = it->run->currentTable())
                    own.push_back(std::move(current));
            }
            runProcess = it->run ? it->run->currentProcess() : it->process;
        }
        if (process && !runProcess.isEmpty())
            process->append(runProcess);
        const QString name = inMemory ? it->name : records.last().name;
        const int count = int(own.size());
        for (int i = 0; i < count; ++i) {
            QString title;
            if (!shared) {
                title = QStringLiteral("Лист %1").arg(titles->size() + 1);
            } else {
                // The window number keeps two windows of one name apart.
                QString suffix = QStringLiteral(" %1").arg(indicator + 1);
                if (count > 1)
                    suffix += QStringLiteral(" (%1)").arg(i + 1);
                title = sheetTitle(name).left(31 - suffix.size()) + suffix;
                title = sheetTitle(title);
                // The statistics and data sheets that follow keep their names.
                static const QRegularExpression reserved(
                    QStringLiteral("^(Статистика|Данные)( \\d+)?$"),
                    QRegularExpression::CaseInsensitiveOption);
                if (reserved.match(title).hasMatch())
                    title = title.left(30) + QLatin1Char('_');
            }
            titles->append(title);
            tables->push_back(std::move(own[size_t(i)]));
        }
    }
    return true;
}

void AutoSaveBook::written(const QString &path, const QList<qint64> &fromJournal)
{
    Journal *journal = g_journal.data();
    if (!journal)
        return;
    const QString key = keyOf(path);
    const QMap<int, WindowTables> book = books().value(key);
    QHash<QString, QString> &recorded = recordedRuns();
    for (auto it = book.cbegin(); it != book.cend(); ++it) {
        const qint64 row = it->run ? it->run->currentRunRow() : it->currentRow;
        const QString layout = it->run ? it->run->currentLayout() : it->layout;
        if (row == 0 || layout.isEmpty())
            continue;
        const QString slot = recordSlot(journal, key, it.key());
        const QString what = QString::number(journal->currentId(row)) + QChar(0x1f) + it->name +
                             QChar(0x1f) + layout;
        if (recorded.value(slot) == what)
            continue;
        if (journal->addBookRun(key, it.key(), row, it->name, layout))
            recorded.insert(slot, what);
        else
            recorded.remove(slot);
    }
    if (!fromJournal.isEmpty())
        journal->markSaved(fromJournal);
}

void AutoSaveBook::clear()
{
    books().clear();
    recordedRuns().clear();
}
