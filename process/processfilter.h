#pragma once

#include "tracefilter.h"

#include <QObject>
#include <QString>

// Which rows of the window's run the process view computes on: a lot, an operator, a range of
// parts and a span of time, as the operator types them (empty: any). The view's figures,
// charts and statistics sheet take the same rows as "telvo-report capability" with the same
// values.
class ProcessFilter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lot READ lot WRITE setLot NOTIFY changed)
    Q_PROPERTY(QString operatorName READ operatorName WRITE setOperatorName NOTIFY changed)
    Q_PROPERTY(QString partFrom READ partFrom WRITE setPartFrom NOTIFY changed)
    Q_PROPERTY(QString partTo READ partTo WRITE setPartTo NOTIFY changed)
    // "дд.мм.гггг чч:мм[:сс]", "дд.мм.гггг" or ISO 8601; a date alone "to" takes its whole day.
    Q_PROPERTY(QString fromText READ fromText WRITE setFromText NOTIFY changed)
    Q_PROPERTY(QString toText READ toText WRITE setToText NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    // What is in force, in a line ("партия 4711, детали 5–9"); empty when nothing is.
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // Why a time is not taken, empty when both are.
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    explicit ProcessFilter(QObject *parent = nullptr);

    QString lot() const { return m_lot; }
    void setLot(const QString &v) { set(&m_lot, v); }
    QString operatorName() const { return m_operator; }
    void setOperatorName(const QString &v) { set(&m_operator, v); }
    QString partFrom() const { return m_partFrom; }
    void setPartFrom(const QString &v) { set(&m_partFrom, v); }
    QString partTo() const { return m_partTo; }
    void setPartTo(const QString &v) { set(&m_partTo, v); }
    QString fromText() const { return m_fromText; }
    void setFromText(const QString &v) { set(&m_fromText, v); }
    QString toText() const { return m_toText; }
    void setToText(const QString &v) { set(&m_toText, v); }

    bool active() const { return !m_filter.isEmpty(); }
    QString summary() const;
    QString error() const { return m_error; }
    // The conditions in force: a time that does not parse is none.
    const TraceFilter &filter() const { return m_filter; }

    Q_INVOKABLE void clear();
    // All fields at once: the figures are made again once.
    Q_INVOKABLE void apply(const QString &lot, const QString &operatorName, const QString &partFrom,
                           const QString &partTo, const QString &fromText, const QString &toText);
    // A time as the operator types it; invalid when it is none of the forms. endOfDay: a date
    // alone means its last millisecond.
    static QDateTime parseTime(const QString &text, bool endOfDay);

signals:
    void changed();
    // The conditions in force changed: the figures are made again.
    void filterChanged();

private:
    void set(QString *field, const QString &value);
    void update();

    QString m_lot, m_operator, m_partFrom, m_partTo, m_fromText, m_toText;
    QString m_error;
    TraceFilter m_filter;
};
