#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// Who measures which part of which order: the station's operator and lot (kept in telvo.ini),
// the part number the next measurement or press takes (typed, scanned or counted up), and the
// group of one press in every indicator. Texts come from outside (typed, scanned, hand-edited
// files): they are kept on one line, without control characters, and cut at MaxChars.
class Traceability : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString operatorName READ operatorName WRITE setOperatorName NOTIFY changed)
    Q_PROPERTY(QString lot READ lot WRITE setLot NOTIFY changed)
    Q_PROPERTY(QString part READ part WRITE setPart NOTIFY changed)
    Q_PROPERTY(bool autoPart READ autoPart WRITE setAutoPart NOTIFY changed)
    Q_PROPERTY(int partStep READ partStep WRITE setPartStep NOTIFY changed)
    Q_PROPERTY(bool askAtStart READ askAtStart WRITE setAskAtStart NOTIFY changed)
    Q_PROPERTY(int maxChars READ maxChars CONSTANT)
    // The last part recorded by a press in every indicator, and its verdict so far
    // ("in", "out", or empty while no row of it was judged).
    Q_PROPERTY(QString lastPart READ lastPart NOTIFY partRecorded)
    Q_PROPERTY(QString lastVerdict READ lastVerdict NOTIFY partRecorded)
public:
    static constexpr int MaxChars = 64;

    // The fields one measurement is stamped with.
    struct Stamp {
        QString operatorName;
        QString lot;
        QString part;
        QString group; // empty for a measurement of one indicator
    };

    static Traceability *instance();
    explicit Traceability(QObject *parent = nullptr);

    // One line, no control or format characters, blanks at the ends dropped, MaxChars at most.
    static QString clean(const QString &text);

    QString operatorName() const { return m_operator; }
    QString lot() const { return m_lot; }
    QString part() const;
    bool autoPart() const { return m_autoPart; }
    int partStep() const { return m_partStep; }
    bool askAtStart() const { return m_ask; }
    int maxChars() const { return MaxChars; }
    QString lastPart() const { return m_lastPart; }
    QString lastVerdict() const { return m_lastVerdict; }

    void setOperatorName(const QString &name);
    void setLot(const QString &lot);
    // A typed or scanned part number; with counting on, a number sets where it goes on from.
    void setPart(const QString &part);
    void setAutoPart(bool on);
    void setPartStep(int step);
    void setAskAtStart(bool on);

    // A press in every indicator: the listed windows' next measurements make one part record
    // with one part number, until closeGroup().
    Q_INVOKABLE void openGroup(const QList<int> &indicators);
    Q_INVOKABLE void closeGroup();
    // What the indicator's measurement taken now is stamped with; a part counted up moves on
    // after a measurement of one indicator or after a group's first.
    Stamp take(int indicator);
    // A row of the group was judged: the part is out when any of its rows is.
    void judged(const QString &group, const QString &verdict);

signals:
    void changed();
    void partRecorded();

private:
    void advance();

    QString m_operator;
    QString m_lot;
    QString m_part;
    bool m_autoPart = false;
    int m_partNext = 1;
    int m_partStep = 1;
    bool m_ask = false;
    QString m_group;
    QString m_groupPart;
    QSet<int> m_pending;
    QString m_lastGroup;
    QString m_lastPart;
    QString m_lastVerdict;
};
