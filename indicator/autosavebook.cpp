#include "autosavebook.h"

#include "tablesource.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>

namespace
{

struct WindowTables
{
    QString name;
    QStringList tables;
    ProcessTable process;
    const BookRun *run = nullptr; // an open window's run, read when the workbook is written
};

// path -> window number -> its tables; window numbers in order give the sheet order.
QHash<QString, QMap<int, WindowTables>> &books()
{
    static QHash<QString, QMap<int, WindowTables>> b;
    return b;
}

QString keyOf(const QString &path)
{
    const QFileInfo f(path);
    const QString canonical = f.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(f.absoluteFilePath()) : canonical;
}

} // namespace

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
    books()[keyOf(path)][indicator] = WindowTables{name, tables, process, nullptr};
}

void AutoSaveBook::setRun(const QString &path, int indicator, const QString &name,
                          const BookRun *run)
{
    books()[keyOf(path)][indicator] = WindowTables{name, {}, {}, run};
}

void AutoSaveBook::release(const BookRun *run)
{
    for (auto &book : books()) {
        for (WindowTables &w : book) {
            if (w.run != run)
                continue;
            w.tables = run->closedTables();
            if (std::unique_ptr<TableSource> current = run->currentTable())
                w.tables.append(current->wholeText());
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
    auto it = books().find(keyOf(path));
    if (it == books().end())
        return;
    it->remove(indicator);
    if (it->isEmpty())
        books().erase(it);
}

void AutoSaveBook::sheets(const QString &path, QStringList *titles, QStringList *tables,
                          QList<ProcessTable> *process)
{
    std::vector<std::unique_ptr<TableSource>> sources;
    sheets(path, titles, &sources, process);
    tables->clear();
    for (const auto &t : sources)
        tables->append(t->wholeText());
}

void AutoSaveBook::sheets(const QString &path, QStringList *titles,
                          std::vector<std::unique_ptr<TableSource>> *tables,
                          QList<ProcessTable> *process)
{
    titles->clear();
    tables->clear();
    if (process)
        process->clear();
    const QMap<int, WindowTables> book = books().value(keyOf(path));
    const bool shared = book.size() > 1;
    for (auto it = book.cbegin(); it != book.cend(); ++it) {
        std::vector<std::unique_ptr<TableSource>> own;
        const QStringList texts = it->run ? it->run->closedTables() : it->tables;
        for (const QString &text : texts)
            own.emplace_back(new TextTableSource(text));
        if (it->run) {
            if (std::unique_ptr<TableSource> current = it->run->currentTable())
                own.push_back(std::move(current));
        }
        const ProcessTable runProcess = it->run ? it->run->currentProcess() : it->process;
        if (process && !runProcess.isEmpty())
            process->append(runProcess);
        const int count = int(own.size());
        for (int i = 0; i < count; ++i) {
            QString title;
            if (!shared) {
                title = QStringLiteral("Лист %1").arg(titles->size() + 1);
            } else {
                // The window number keeps two windows of one name apart.
                QString suffix = QStringLiteral(" %1").arg(it.key() + 1);
                if (count > 1)
                    suffix += QStringLiteral(" (%1)").arg(i + 1);
                title = sheetTitle(it->name).left(31 - suffix.size()) + suffix;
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
}

void AutoSaveBook::clear()
{
    books().clear();
}
