#pragma once

#include "decimaltext.h"

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

// The statistics chart's recorded points, kept in C++: a QML list model of a million
// elements would cost gigabytes and seconds per pass on the one GUI thread. Points live in
// fixed blocks so that an append never moves what is already stored.
class ChartStore : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TimeRole = Qt::UserRole + 1, MessRole };

    struct Point {
        qint64 time; // ms since the epoch
        double mess;
    };

    explicit ChartStore(QObject *parent = nullptr);
    ~ChartStore() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(size); }
    const Point &at(int i) const { return blocks[size_t(i) >> blockBits][size_t(i) & blockMask]; }
    qint64 timeAt(int i) const { return at(i).time; }
    double messAt(int i) const { return at(i).mess; }

    // Takes the current time.
    Q_INVOKABLE void append(double mess);
    // Times must not decrease; a point earlier than the last one is stored at the last time.
    Q_INVOKABLE void appendAt(double timeMs, double mess);
    Q_INVOKABLE void clear();
    // { time, mess } of element i, as a QML ListModel would give it.
    Q_INVOKABLE QVariantMap get(int i) const;
    Q_INVOKABLE double firstTime() const { return size ? double(at(0).time) : 0; }
    Q_INVOKABLE double lastTime() const { return size ? double(at(int(size) - 1).time) : 0; }

    // First index whose time is at or after timeMs (count() if none).
    int lowerBound(qint64 timeMs) const;
    // First index whose time is after timeMs.
    int upperBound(qint64 timeMs) const;

    // The table lines of every point: "hh:mm:ss.zzz;value\n" with the value as round10 gives
    // it, local time of day.
    Q_INVOKABLE QString pointLines(int accuracy) const;
    // header followed by pointLines(accuracy), built in one allocation.
    Q_INVOKABLE QString tableText(const QString &header, int accuracy) const;
    // The lines of points [from, to), appended (what pointLines gives for them).
    void appendLines(QByteArray &out, int accuracy, int from, int to) const;

    // Bytes held for the points (blocks and their index).
    size_t memoryBytes() const;

signals:
    void countChanged();

private:
    static constexpr int blockBits = 13;
    static constexpr size_t blockSize = size_t(1) << blockBits;
    static constexpr size_t blockMask = blockSize - 1;

    std::vector<std::unique_ptr<Point[]>> blocks;
    size_t size = 0;
};

// Makes ChartStore and ChartPlot known to QML as "import Telvo.Chart 1.0"; calling it again
// does nothing.
void registerChartTypes();
