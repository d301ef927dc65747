#pragma once

#include <QDialog>

// The "Настройки" dialog: search options, workplace option and the support page.
// Every change is stored at once; there is no OK or Cancel.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    AboutDialog(QWidget *parent, int major, int minor, int patch);

signals:
    // A setting of the "Сеть" tab changed (and settled); the publisher follows it.
    void networkSettingsChanged();
};
