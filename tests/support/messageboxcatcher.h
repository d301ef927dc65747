#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QTimer;

// Answers every message box that opens while it lives, as an operator would, and keeps
// the title and text of each, so tests can check warnings without a person.
class MessageBoxCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
    };

    explicit MessageBoxCatcher(QObject *parent = nullptr);
    ~MessageBoxCatcher() override;

    const QList<Box> &boxes() const { return seen; }
    int count() const { return seen.size(); }
    Box last() const { return seen.isEmpty() ? Box{} : seen.last(); }
    void clear() { seen.clear(); }

private slots:
    void poll();

private:
    QTimer *timer;
    QList<Box> seen;
};
