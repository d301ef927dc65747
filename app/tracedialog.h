#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class Traceability;

// Who measures and which order: asked at start when the station is set so, and at any time
// from the main window's button. The part number and its counting are set here too.
class TraceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TraceDialog(Traceability *trace, QWidget *parent = nullptr);

    void accept() override;

private:
    Traceability *trace;
    QLineEdit *operatorEdit;
    QLineEdit *lotEdit;
    QLineEdit *partEdit;
    QCheckBox *autoPart;
    QSpinBox *partStep;
    QCheckBox *askAtStart;
};
