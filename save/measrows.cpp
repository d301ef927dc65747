#include "measrows.h"

#include <QAbstractItemModel>

namespace
{

int roleOf(const QAbstractItemModel *model, const QByteArray &name)
{
    const QHash<int, QByteArray> roles = model->roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return -1;
}

} // namespace

ModelMeasRows::ModelMeasRows(QAbstractItemModel *model, int n) : model(model), n(n)
{
    if (!model)
        return;
    if (this->n < 0)
        this->n = model->rowCount();
    time = roleOf(model, "time");
    meas = roleOf(model, "meas");
    min = roleOf(model, "min");
    max = roleOf(model, "max");
    deviation = roleOf(model, "deviation");
    jid = roleOf(model, "jid");
}

int ModelMeasRows::count() const
{
    return model ? std::min(n, model->rowCount()) : 0;
}

double ModelMeasRows::number(int i, int role) const
{
    bool ok = false;
    const double v = role < 0 ? 0 : model->data(model->index(i, 0), role).toDouble(&ok);
    return ok ? v : stats::none();
}

MeasRow ModelMeasRows::at(int i) const
{
    MeasRow r;
    if (time >= 0)
        r.time = model->data(model->index(i, 0), time).toDateTime();
    // An element has the fields of the mode it was taken in; the others read as none.
    r.value = meas >= 0 ? number(i, meas) : stats::none();
    r.min = min >= 0 ? number(i, min) : stats::none();
    r.max = max >= 0 ? number(i, max) : stats::none();
    r.deviation = deviation >= 0 ? number(i, deviation) : stats::none();
    if (!trace.isEmpty()) {
        const auto it = trace.constFind(idAt(i));
        if (it != trace.constEnd()) {
            r.part = it->part;
            r.lot = it->lot;
            r.operatorName = it->operatorName;
            r.characteristic = it->characteristic;
            r.group = it->group;
        }
    }
    return r;
}

void ModelMeasRows::traceFrom(const QList<JournalRow> &run)
{
    trace.clear();
    for (const JournalRow &j : run) {
        if (j.id != 0 && (!j.part.isEmpty() || !j.lot.isEmpty() || !j.operatorName.isEmpty() ||
                          !j.characteristic.isEmpty() || !j.group.isEmpty()))
            trace.insert(j.id, j);
    }
}

double ModelMeasRows::figureAt(int i, bool rangeMode) const
{
    const int role = rangeMode ? deviation : meas;
    return role >= 0 ? number(i, role) : stats::none();
}

qint64 ModelMeasRows::idAt(int i) const
{
    return jid >= 0 ? qint64(model->data(model->index(i, 0), jid).toDouble()) : 0;
}

RunMeasRows::RunMeasRows(const QList<JournalRow> &rows, int n)
    : rows(rows), n(n < 0 ? rows.size() : std::min(n, rows.size()))
{
}

MeasRow RunMeasRows::at(int i) const
{
    const JournalRow &j = rows.at(i);
    MeasRow r;
    r.time = j.takenAt;
    r.value = j.value;
    r.min = j.min;
    r.max = j.max;
    r.deviation = j.deviation;
    r.part = j.part;
    r.lot = j.lot;
    r.operatorName = j.operatorName;
    r.characteristic = j.characteristic;
    r.group = j.group;
    r.reason = j.reason;
    return r;
}

bool RunMeasRows::hasTrace() const
{
    for (int i = 0; i < n; ++i) {
        const JournalRow &j = rows.at(i);
        if (!j.part.isEmpty() || !j.lot.isEmpty() || !j.operatorName.isEmpty() ||
            !j.characteristic.isEmpty() || !j.group.isEmpty())
            return true;
    }
    return false;
}

double RunMeasRows::figureAt(int i, bool rangeMode) const
{
    const JournalRow &j = rows.at(i);
    return rangeMode ? j.deviation : j.value;
}
