#include "autosavebook.h"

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
    books()[keyOf(path)][indicator] = WindowTables{name, tables, process};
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
    titles->clear();
    tables->clear();
    if (process)
        process->clear();
    const QMap<int, WindowTables> book = books().value(keyOf(path));
    const bool shared = book.size() > 1;
    for (auto it = book.cbegin(); it != book.cend(); ++it) {
        const QStringList &own = it->tables;
        if (process && !it->process.isEmpty())
            process->append(it->process);
        for (int i = 0; i < own.size(); ++i) {
            QString title;
            if (!shared) {
                title = QStringLiteral("Лист %1").arg(titles->size() + 1);
            } else {
                // The window number keeps two windows of one name apart.
                QString suffix = QStringLiteral(" %1").arg(it.key() + 1);
                if (own.size() > 1)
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
            tables->append(own.at(i));
        }
    }
}

void AutoSaveBook::clear()
{
    books().clear();
}
