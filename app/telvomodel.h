#pragma once

#include <QObject>
#include <QString>

// The main window's state that its scene shows: the search line and its progress, whether the
// search and new-indicator buttons take presses, and the network badge. Owned by the window,
// which writes it here; the scene binds to it. A setter that gives the same value signals
// nothing.
class TelvoModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(double searchProgress READ searchProgress WRITE setSearchProgress NOTIFY
                   searchProgressChanged)
    Q_PROPERTY(bool findEnabled READ findEnabled WRITE setFindEnabled NOTIFY findEnabledChanged)
    Q_PROPERTY(bool indicatorEnabled READ indicatorEnabled WRITE setIndicatorEnabled NOTIFY
                   indicatorEnabledChanged)
    Q_PROPERTY(QString netState READ netState WRITE setNetState NOTIFY netStateChanged)
    Q_PROPERTY(bool netGood READ netGood WRITE setNetGood NOTIFY netGoodChanged)
public:
    explicit TelvoModel(QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    double searchProgress() const { return m_searchProgress; }
    void setSearchProgress(double share);
    bool findEnabled() const { return m_findEnabled; }
    void setFindEnabled(bool on);
    bool indicatorEnabled() const { return m_indicatorEnabled; }
    void setIndicatorEnabled(bool on);
    QString netState() const { return m_netState; }
    void setNetState(const QString &text);
    bool netGood() const { return m_netGood; }
    void setNetGood(bool good);

signals:
    void searchTextChanged();
    void searchProgressChanged();
    void findEnabledChanged();
    void indicatorEnabledChanged();
    void netStateChanged();
    void netGoodChanged();

private:
    // A blank keeps the line's height before the first search.
    QString m_searchText = QStringLiteral(" ");
    double m_searchProgress = 0;
    bool m_findEnabled = true;
    bool m_indicatorEnabled = true;
    QString m_netState;
    bool m_netGood = false;
};
