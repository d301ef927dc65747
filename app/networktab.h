#pragma once

#include <QWidget>

class QTimer;

// The "Сеть" page of the options dialog: publishing to an MQTT broker. Each change is stored
// in telvo.ini at once; settingsChanged() follows a short pause after the last one, so a
// connection is not restarted for every typed character. The password is never asked for
// here: only the file that holds it.
class NetworkTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int SettleMs = 700;
    explicit NetworkTab(QWidget *parent = nullptr);

signals:
    void settingsChanged();

private:
    void changed();
    QTimer *settle;
};
