#include "measurementkeeper.h"

#include "indicatormodel.h"
#include "scenebinding.h"

#include "traceability.h"

#include "logger.h"
#include "measrows.h"
#include "measurementrecord.h"
#include "tablesource.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace
{

// A big run comes back this many rows per read, as many reads as fit in a slice.
constexpr int kRestorePiece = 64;
constexpr int kRestoreSliceMs = 4;
// After a worker's auto-save: rows flagged per step, ids marked saved per journal write, table
// rows removed per step.
constexpr int kMarkPiece = 256;
constexpr int kFlagPiece = 10000;
constexpr int kTrimPiece = 1024;

void log(const QString &text)
{
    if (Logger *l = Logger::instance())
        l->writeLine(text);
}

QString warningText(const QString &why)
{
    return QStringLiteral("Журнал измерений не ведётся: %1. Измерения хранятся только в окне "
                          "и пропадут при его закрытии.")
        .arg(why);
}

} // namespace

MeasurementKeeper::MeasurementKeeper(int indicator, IndicatorModel *model, QObject *sceneRoot,
                                     Journal *journal, QObject *parent)
    : MeasurementRun(parent), m_indicator(indicator), m_model(model), m_root(sceneRoot),
      m_journal(journal)
{
    if (m_journal) {
        connect(m_journal, &Journal::workingChanged, this,
                &MeasurementKeeper::journalWorkingChanged);
        connect(m_journal, &Journal::rowDeleted, this, &MeasurementKeeper::rowDeleted);
        connect(m_journal, &Journal::idsChanged, this, &MeasurementKeeper::renumber);
        connect(m_journal, &Journal::fileReplaced, this, &MeasurementKeeper::journalReplaced);
    }
}

MeasurementKeeper::~MeasurementKeeper()
{
    // A workbook this window shares keeps its sheets (the window releases them first, while
    // its scene and process view still answer; what they gave is not asked again here).
    m_processSettings = nullptr;
    // What a workbook holds is marked before the window goes, so it does not come back.
    markRest();
    AutoSaveBook::release(this);
}

void MeasurementKeeper::showStatus(const QString &text, bool warning)
{
    m_model->setStatusWarning(warning);
    m_model->setStatusText(text);
}

void MeasurementKeeper::journalWorkingChanged(bool working)
{
    if (working) {
        if (m_warned && m_model->statusWarning())
            showStatus(QStringLiteral("Журнал измерений снова ведётся."));
        m_warned = false;
        return;
    }
    if (!m_journal || m_journal->lastError().isEmpty())
        return;
    m_warned = true;
    showStatus(warningText(m_journal->lastError()), true);
}

void MeasurementKeeper::renumber(const QHash<qint64, qint64> &ids)
{
    if (ids.isEmpty())
        return;
    for (JournalRow &r : m_run) {
        const auto it = ids.constFind(r.id);
        if (it != ids.constEnd())
            r.id = it.value();
    }
    QAbstractItemModel *model = SceneBinding::table(m_root);
    if (!model)
        return;
    const int role = model->roleNames().key("jid", -1);
    if (role < 0)
        return;
    const int count = model->rowCount();
    for (int i = 0; i < count; ++i) {
        const QModelIndex index = model->index(i, 0);
        const auto it = ids.constFind(qint64(model->data(index, role).toDouble()));
        if (it != ids.constEnd())
            model->setData(index, double(it.value()), role);
    }
}

void MeasurementKeeper::journalReplaced()
{
    if (!m_journal)
        return;
    // A run still coming back from the file that went is kept as far as it came.
    endRestore();
    // The window's run as it knows it (rows a file holds too: the auto-save workbook is made
    // of the run), except what the journal still holds in memory anyway.
    QList<JournalRow> rows;
    QList<qint64> old;
    for (const JournalRow &r : qAsConst(m_run)) {
        if (r.id > 0) {
            rows.append(r);
            old.append(r.id);
        }
    }
    if (!rows.isEmpty()) {
        m_journal->rewrite(rows); // their ids become held ones, then journal ids again
        QHash<qint64, qint64> held;
        for (int i = 0; i < rows.size(); ++i)
            held.insert(old.at(i), rows.at(i).id);
        // Renumbered after the write that rewrite() may have done: both steps in turn.
        QHash<qint64, qint64> now;
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            now.insert(it.key(), m_journal->currentId(it.value()));
        renumber(now);
    }
    const QString file = QDir::toNativeSeparators(m_journal->path());
    const QString aside = m_journal->movedAside();
    if (!m_journal->isWorking())
        return; // the warning of the journal's fault stays
    m_warned = true;
    showStatus(aside.isEmpty()
                   ? QStringLiteral("Файл журнала %1 был удалён; начат новый, измерения окна "
                                    "записаны в него.")
                         .arg(file)
                   : QStringLiteral("Файл журнала %1 был заменён другим; прежний сохранён как %2, "
                                    "измерения окна записаны в новый.")
                         .arg(file, QDir::toNativeSeparators(aside)),
               true);
}

void MeasurementKeeper::checkJournal()
{
    if (m_journal)
        m_journal->checkFile();
}

int MeasurementKeeper::restore()
{
    if (!m_journal || !m_root) {
        emit restoreFinished();
        return 0;
    }
    if (!m_journal->isWorking()) {
        if (!m_journal->lastError().isEmpty()) {
            m_warned = true;
            showStatus(warningText(m_journal->lastError()), true);
        }
        emit restoreFinished();
        return 0;
    }
    m_restoreRun = m_journal->currentRun(m_indicator);
    // What is appended from now on (also rows held while the file is locked, once written)
    // is taken meanwhile, not restored.
    m_restoreUpTo = m_journal->lastId();
    m_run = m_journal->runRows(m_indicator, m_restoreRun, 0, m_restoreUpTo, kRestorePiece);
    const bool sceneRange = m_model->deviationMode();
    if (m_run.size() < kRestorePiece || m_run.first().rangeMode != sceneRange) {
        // A small run is back within a few milliseconds; one in the other mode (the settings
        // file missed a mode change) is rare, and whether the mode or the run changes depends
        // on all of it.
        if (m_run.size() == kRestorePiece)
            m_run += m_journal->runRows(m_indicator, m_restoreRun, m_run.last().id, m_restoreUpTo,
                                        std::numeric_limits<int>::max());
        const int n = restoreWhole();
        emit restoreFinished();
        return n;
    }
    const QList<JournalRow> first = m_run;
    m_run.clear();
    m_slicing = true;
    m_restoreAfter = 0;
    m_runAt = 0;
    m_tableAt = 0;
    m_restored = 0;
    restorePiece(first, true);
    QTimer::singleShot(0, this, &MeasurementKeeper::restoreSlice);
    return 0;
}

void MeasurementKeeper::restoreSlice()
{
    if (!m_slicing)
        return;
    QElapsedTimer slice;
    slice.start();
    while (slice.elapsed() < kRestoreSliceMs) {
        const QList<JournalRow> rows =
            m_journal ? m_journal->runRows(m_indicator, m_restoreRun, m_restoreAfter, m_restoreUpTo,
                                           kRestorePiece)
                      : QList<JournalRow>();
        restorePiece(rows, true);
        if (rows.size() < kRestorePiece) {
            endRestore();
            return;
        }
    }
    // Timers, input and the other windows get their turn before the next slice.
    QTimer::singleShot(0, this, &MeasurementKeeper::restoreSlice);
}

void MeasurementKeeper::restorePiece(const QList<JournalRow> &rows, bool toTable)
{
    QVariantList elements;
    for (const JournalRow &r : rows) {
        m_restoreAfter = r.id;
        m_run.insert(m_runAt++, r);
        // Rows of the current run that a file holds were written by an auto-save: a dialog
        // save starts a new run.
        if (r.saved) {
            m_runInBook = true;
            continue;
        }
        if (toTable)
            elements.append(tableElementOf(r));
    }
    if (!elements.isEmpty() && m_root) {
        QMetaObject::invokeMethod(m_root, "restoreRows", Q_ARG(QVariant, QVariant(elements)),
                                  Q_ARG(QVariant, m_tableAt));
        m_tableAt += elements.size();
        m_restored += elements.size();
    }
}

void MeasurementKeeper::restoreRest(bool toTable)
{
    while (m_slicing && m_journal) {
        const QList<JournalRow> rows =
            m_journal->runRows(m_indicator, m_restoreRun, m_restoreAfter, m_restoreUpTo, 4096);
        restorePiece(rows, toTable);
        if (rows.size() < 4096)
            break;
    }
    endRestore();
}

void MeasurementKeeper::finishRestore()
{
    if (m_slicing)
        restoreRest(true);
}

void MeasurementKeeper::endRestore()
{
    if (!m_slicing)
        return;
    m_slicing = false;
    // The view's figures are of the whole run once it is all back.
    emit runReset();
    if (m_restored > 0) {
        showStatus(
            QStringLiteral("Из журнала восстановлено несохранённых измерений: %1").arg(m_restored));
        log(QStringLiteral("Индикатор %1: из журнала восстановлено несохранённых измерений: %2")
                .arg(m_indicator + 1)
                .arg(m_restored));
    }
    emit restoreFinished();
}

int MeasurementKeeper::restoreWhole()
{
    emit runReset();
    QVariantList elements;
    bool rangeMode = false;
    for (const JournalRow &r : qAsConst(m_run)) {
        // Rows of the current run that a file holds were written by an auto-save: a dialog
        // save starts a new run.
        if (r.saved) {
            m_runInBook = true;
            continue;
        }
        elements.append(tableElementOf(r));
        rangeMode = r.rangeMode;
    }
    const bool sceneRange = m_model->deviationMode();
    if (!m_run.isEmpty() && m_run.last().rangeMode != sceneRange) {
        if (elements.isEmpty()) {
            // Only rows a file holds, taken in the other mode: the settings' mode starts anew.
            startNewRun();
        } else {
            // The window closed (or the program died) before the settings file learned of
            // the mode change: the table comes back as it was, in the same run.
            m_restoring = true;
            m_model->setDeviationMode(rangeMode);
            m_restoring = false;
        }
    }
    if (!elements.isEmpty()) {
        QMetaObject::invokeMethod(m_root, "restoreRows", Q_ARG(QVariant, QVariant(elements)),
                                  Q_ARG(QVariant, 0));
        showStatus(QStringLiteral("Из журнала восстановлено несохранённых измерений: %1")
                       .arg(elements.size()));
        log(QStringLiteral("Индикатор %1: из журнала восстановлено несохранённых измерений: %2")
                .arg(m_indicator + 1)
                .arg(elements.size()));
    }
    if (!m_journal->movedAside().isEmpty() && elements.isEmpty())
        showStatus(QStringLiteral("Файл журнала был повреждён и перенесён в %1; начат новый.")
                       .arg(QDir::toNativeSeparators(m_journal->movedAside())),
                   true);
    return elements.size();
}

void MeasurementKeeper::measurementTaken(const QVariant &element)
{
    MeasurementContext context;
    context.indicator = m_indicator;
    context.name = SceneBinding::text(SceneBinding::find(m_root, "tfName", m_indicator, true));
    context.unit = m_model->messUnit();
    context.dopusk = m_model->dopusk();
    context.lowLimit = m_model->lowLimit();
    context.highLimit = m_model->highLimit();
    context.accuracy = m_model->accuracy();
    context.spreadLimit =
        std::isfinite(m_model->spreadLimit()) ? m_model->spreadLimit() : stats::none();
    context.checkPositions = m_model->rangeCheckPositions();
    JournalRow row = journalRowOf(plainMap(element), context);
    Traceability *trace = Traceability::instance();
    const Traceability::Stamp stamp = trace->take(m_indicator);
    row.operatorName = stamp.operatorName;
    row.lot = stamp.lot;
    row.part = stamp.part;
    row.group = stamp.group;
    row.characteristic = m_characteristic;
    trace->judged(row.group, row.verdict);
    if (m_journal)
        m_journal->append(row);
    m_run.append(row);
    emit runAppended();
    m_model->setJournalId(double(row.id));
}

void MeasurementKeeper::setCharacteristic(const QString &text)
{
    m_characteristic = Traceability::clean(text);
}

void MeasurementKeeper::tableCleared(int dropped)
{
    // A run holds one mode and one table: a clear after an auto-save (an empty table whose
    // rows a file holds) starts a new one as well.
    if (m_restoring)
        return;
    // The table is empty now; the run it closes is read to its end for the workbook.
    if (m_slicing)
        restoreRest(false);
    if (dropped > 0 || !m_run.isEmpty())
        startNewRun();
}

void MeasurementKeeper::startNewRun(const QList<qint64> &keep)
{
    QList<JournalRow> kept;
    QList<JournalRow> closed;
    if (keep.isEmpty()) {
        // The usual case: the whole run closes, and a million rows are not copied for it.
        closed.swap(m_run);
    } else {
        const QSet<qint64> keepSet(keep.cbegin(), keep.cend());
        for (const JournalRow &r : qAsConst(m_run)) {
            if (r.id != 0 && keepSet.contains(r.id))
                kept.append(r);
            else
                closed.append(r);
        }
    }
    // The auto-save workbook keeps what it already held of the closed run.
    if (m_runInBook && !closed.isEmpty()) {
        m_closedTables.append(tableText(closed, closed.first().rangeMode));
        qint64 row = 0;
        for (const JournalRow &r : qAsConst(closed)) {
            if (r.id != 0) {
                row = r.id;
                break;
            }
        }
        m_closedRunRows.append(row);
    }
    m_runInBook = false;
    ++m_generation;
    m_run = kept;
    emit runReset();
    if (!m_journal)
        return;
    QList<qint64> ids;
    for (const JournalRow &r : qAsConst(m_run))
        ids.append(r.id);
    // One transaction: a crash between a new run and the move would leave these rows in the
    // closed run, which no restore reads.
    const qint64 run = m_journal->startRun(m_indicator, ids);
    for (JournalRow &r : m_run)
        r.run = run;
}

bool MeasurementKeeper::setReason(int index, const QString &reason)
{
    if (index < 0 || index >= m_run.size() || !m_journal)
        return false;
    const QString text = reason.trimmed().left(500);
    if (!m_journal->setReason(m_run[index].id, text))
        return false;
    m_run[index].reason = text;
    emit reasonChanged(index);
    return true;
}

void MeasurementKeeper::markSaved(const QList<qint64> &ids)
{
    QList<qint64> known; // journal ids and held ones
    for (qint64 id : ids) {
        if (id != 0)
            known.append(m_journal ? m_journal->currentId(id) : id);
    }
    // Sorted ids and a binary search: a set of a million ids would cost tens of megabytes.
    QList<qint64> sorted = known;
    std::sort(sorted.begin(), sorted.end());
    for (JournalRow &r : m_run) {
        if (r.id != 0 && std::binary_search(sorted.cbegin(), sorted.cend(), r.id))
            r.saved = true;
    }
    if (m_journal && !known.isEmpty())
        m_journal->markSaved(known);
}

void MeasurementKeeper::rowDeleted(qint64 id)
{
    // The process view takes the element out of the table; the run forgets it too, so the
    // auto-save workbook no longer shows it.
    for (int i = 0; i < m_run.size(); ++i) {
        if (m_run.at(i).id == id) {
            if (m_slicing && i < m_runAt) {
                --m_runAt;
                if (!m_run.at(i).saved)
                    --m_tableAt;
            }
            m_run.removeAt(i);
            emit runRemoved(i);
            return;
        }
    }
}

QString MeasurementKeeper::tableHeader(bool range) const
{
    if (m_root) {
        QVariant text;
        if (QMetaObject::invokeMethod(m_root, "tableText", Q_RETURN_ARG(QVariant, text),
                                      Q_ARG(QVariant, QVariant(QVariantList())),
                                      Q_ARG(QVariant, range)))
            m_header[range] = text.toString();
        m_accuracy = m_model->accuracy();
    }
    return m_header[range];
}

QString MeasurementKeeper::tableText(const QList<JournalRow> &rows, bool range) const
{
    const QString header = tableHeader(range);
    if (header.isEmpty())
        return QString();
    return MeasTableSource(header, std::make_shared<RunMeasRows>(rows), range, m_accuracy)
        .wholeText();
}

std::unique_ptr<TableSource> MeasurementKeeper::currentTable() const
{
    if (m_run.isEmpty())
        return nullptr;
    const bool range = m_run.first().rangeMode;
    const QString header = tableHeader(range);
    if (header.isEmpty())
        return nullptr;
    return std::make_unique<MeasTableSource>(header, std::make_shared<RunMeasRows>(m_run), range,
                                             m_accuracy);
}

qint64 MeasurementKeeper::currentRunRow() const
{
    for (const JournalRow &r : m_run) {
        if (r.id != 0)
            return m_journal ? m_journal->currentId(r.id) : r.id;
    }
    return 0;
}

QString MeasurementKeeper::currentLayout() const
{
    if (m_run.isEmpty())
        return QString();
    const QString header = tableHeader(m_run.first().rangeMode);
    return header.isEmpty() ? QString() : bookLayout(header, m_accuracy, currentProcess());
}

ProcessTable MeasurementKeeper::currentProcess() const
{
    // Mode, limits and resolution as the table has them; the rows those of the whole run.
    ProcessTable t = m_processSettings ? m_processSettings() : ProcessTable();
    t.rows.clear();
    t.source.reset();
    if (!m_run.isEmpty())
        t.source = std::make_shared<RunMeasRows>(m_run);
    return t;
}

void MeasurementKeeper::autoSaved()
{
    m_runInBook = true;
    QList<qint64> ids;
    for (const JournalRow &r : qAsConst(m_run)) {
        if (!r.saved)
            ids.append(r.id);
    }
    markSaved(ids);
}

bool MeasurementKeeper::bookSnapshot(BookSnapshot *snapshot) const
{
    if (!m_journal || !m_journal->isWorking() || m_journal->heldCount() > 0 || m_run.isEmpty() ||
        m_slicing)
        return false;
    for (const JournalRow &r : m_run) {
        if (r.id <= 0)
            return false;
    }
    snapshot->journalPath = m_journal->path();
    snapshot->indicator = m_indicator;
    snapshot->run = m_run.first().run;
    snapshot->upTo = m_journal->lastId();
    if (snapshot->upTo < m_run.last().id || m_run.last().run != snapshot->run)
        return false;
    snapshot->generation = m_generation;
    snapshot->closedTables = m_closedTables;
    snapshot->rangeMode = m_run.first().rangeMode;
    snapshot->header = tableHeader(snapshot->rangeMode);
    snapshot->accuracy = m_accuracy;
    snapshot->process = currentProcess();
    snapshot->process.source.reset();
    return !snapshot->header.isEmpty();
}

bool MeasurementKeeper::autoSavedUpTo(qint64 upTo, int generation)
{
    if (generation != m_generation)
        return false;
    m_runInBook = true;
    m_flagUpTo = std::max(m_flagUpTo, upTo);
    m_flagAt = 0;
    m_trimUpTo = std::max(m_trimUpTo, upTo);
    m_trimGeneration = generation;
    if (!m_afterSave) {
        m_afterSave = true;
        QTimer::singleShot(0, this, &MeasurementKeeper::afterSaveSlice);
    }
    return true;
}

void MeasurementKeeper::afterSaveSlice()
{
    // One step per turn of the event loop, each a few milliseconds: the run's rows flagged
    // (a million of them take a hundred), a synced journal write, a cut of the table.
    if (m_flagAt < m_run.size() && m_trimGeneration == m_generation) {
        const int end = std::min(int(m_run.size()), m_flagAt + kFlagPiece);
        for (; m_flagAt < end; ++m_flagAt) {
            JournalRow &r = m_run[m_flagAt];
            if (!r.saved && r.id > 0 && r.id <= m_flagUpTo) {
                r.saved = true;
                m_toMark.append(r.id);
            }
        }
        QTimer::singleShot(0, this, &MeasurementKeeper::afterSaveSlice);
        return;
    }
    if (m_marked < m_toMark.size()) {
        const int n = std::min(kMarkPiece, int(m_toMark.size()) - m_marked);
        if (m_journal)
            m_journal->markSaved(m_toMark.mid(m_marked, n));
        m_marked += n;
        QTimer::singleShot(0, this, &MeasurementKeeper::afterSaveSlice);
        return;
    }
    // A clear or a dialog save since emptied the table itself.
    const int rows = m_trimGeneration == m_generation ? tableRowsUpTo(m_trimUpTo) : 0;
    if (rows > 0) {
        // From the end of those rows: the model moves only the few taken since.
        const int n = std::min(rows, kTrimPiece);
        QMetaObject::invokeMethod(m_root, "removeRows", Q_ARG(QVariant, rows - n),
                                  Q_ARG(QVariant, n));
        QTimer::singleShot(0, this, &MeasurementKeeper::afterSaveSlice);
        return;
    }
    m_toMark.clear();
    m_marked = 0;
    m_flagAt = 0;
    m_trimGeneration = -1;
    m_afterSave = false;
}

void MeasurementKeeper::markRest()
{
    if (m_afterSave && m_trimGeneration == m_generation) {
        for (; m_flagAt < m_run.size(); ++m_flagAt) {
            const JournalRow &r = m_run.at(m_flagAt);
            if (!r.saved && r.id > 0 && r.id <= m_flagUpTo)
                m_toMark.append(r.id);
        }
    }
    if (m_journal && m_marked < m_toMark.size())
        m_journal->markSaved(m_toMark.mid(m_marked));
    m_marked = int(m_toMark.size());
}

int MeasurementKeeper::tableRowsUpTo(qint64 upTo) const
{
    QAbstractItemModel *model = SceneBinding::table(m_root);
    if (!model)
        return 0;
    // The table is in the order taken: the rows up to upTo first, then those taken since.
    const ModelMeasRows rows(model);
    int low = 0;
    int high = rows.count();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const qint64 id = rows.idAt(mid);
        if (id > 0 && id <= upTo)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

QList<qint64> MeasurementKeeper::tableIds(int n) const
{
    QList<qint64> ids;
    QAbstractItemModel *model = SceneBinding::table(m_root);
    if (!model)
        return ids;
    // Read from the model itself: a million rows through the scene's script would take seconds.
    const ModelMeasRows rows(model, n);
    const int count = rows.count();
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(rows.idAt(i));
    return ids;
}

int MeasurementKeeper::tableCount() const
{
    return SceneBinding::tableCount(m_root);
}

bool MeasurementKeeper::mayClose(QWidget *window)
{
    // The journal may take them now.
    if (m_journal)
        m_journal->writeHeld();
    const QList<qint64> ids = tableIds();
    if (ids.isEmpty())
        return true;
    int lost = 0;
    for (qint64 id : ids) {
        if (id == 0 || (m_journal && m_journal->isHeld(id)))
            ++lost;
    }
    if (lost > 0) {
        const auto answer = QMessageBox::question(
            window, QStringLiteral("Несохранённые измерения"),
            QStringLiteral("Измерений не записано ни в файл, ни в журнал: %1.\n"
                           "При закрытии окна они пропадут. Закрыть окно?")
                .arg(lost),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }
    if (lost < ids.size())
        log(QStringLiteral("Индикатор %1 закрыт с несохранёнными измерениями: %2; они остаются в "
                           "журнале и вернутся при открытии окна")
                .arg(m_indicator + 1)
                .arg(ids.size() - lost));
    return true;
}
