#pragma once

#include <QAbstractListModel>

class MeasurementKeeper;

// The last few measurements of the indicator's run, newest first: what the operator sees
// under the reading, so that a press leaves a visible record. It follows the keeper's run.
class RecentMeasurements : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { ValueRole = Qt::UserRole + 1, VerdictRole, TimeRole, NewestRole, RangeRole };

    explicit RecentMeasurements(MeasurementKeeper *keeper, int shown = 5,
                                QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

signals:
    void countChanged();

private:
    void refresh();

    MeasurementKeeper *keeper;
    int shown;
    struct Row {
        double value;
        QString verdict;
        QString time;
        bool range;
    };
    QList<Row> rows;
};
