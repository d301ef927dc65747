#include "recentmeasurements.h"

#include "measurementkeeper.h"

RecentMeasurements::RecentMeasurements(MeasurementKeeper *keeper, int shown, QObject *parent)
    : QAbstractListModel(parent), keeper(keeper), shown(qMax(1, shown))
{
    // A handful of rows: taking them anew on every change costs nothing.
    connect(keeper, &MeasurementKeeper::runAppended, this, &RecentMeasurements::refresh);
    connect(keeper, &MeasurementKeeper::runRemoved, this, &RecentMeasurements::refresh);
    connect(keeper, &MeasurementKeeper::runReset, this, &RecentMeasurements::refresh);
    refresh();
}

void RecentMeasurements::refresh()
{
    const int before = rows.size();
    beginResetModel();
    rows.clear();
    const QList<JournalRow> &run = keeper->runRows();
    for (int i = run.size() - 1; i >= 0 && rows.size() < shown; --i) {
        const JournalRow &r = run.at(i);
        if (r.deleted)
            continue;
        rows.append(
            {r.figure(), r.verdict, r.takenAt.toString(QStringLiteral("HH:mm:ss")), r.rangeMode});
    }
    endResetModel();
    if (rows.size() != before)
        emit countChanged();
}

int RecentMeasurements::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

QVariant RecentMeasurements::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const Row &r = rows.at(index.row());
    switch (role) {
    case ValueRole:
        return r.value;
    case VerdictRole:
        return r.verdict;
    case TimeRole:
        return r.time;
    case NewestRole:
        return index.row() == 0;
    case RangeRole:
        return r.range;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> RecentMeasurements::roleNames() const
{
    return {{ValueRole, "value"},
            {VerdictRole, "verdict"},
            {TimeRole, "time"},
            {NewestRole, "newest"},
            {RangeRole, "range"}};
}
