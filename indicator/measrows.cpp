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
    return r;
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
    return r;
}

double RunMeasRows::figureAt(int i, bool rangeMode) const
{
    const JournalRow &j = rows.at(i);
    return rangeMode ? j.deviation : j.value;
}
