#include "tracedialog.h"

#include "telvosettings.h"
#include "traceability.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

TraceDialog::TraceDialog(Traceability *trace, QWidget *parent) : QDialog(parent), trace(trace)
{
    setWindowTitle(QStringLiteral("Оператор и партия"));
    auto *form = new QFormLayout(this);
    auto field = [this, form](const QString &label, const QString &name, const QString &text) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(name);
        edit->setMaxLength(Traceability::MaxChars);
        form->addRow(label, edit);
        return edit;
    };
    operatorEdit =
        field(QStringLiteral("Оператор:"), QStringLiteral("leOperator"), trace->operatorName());
    lotEdit = field(QStringLiteral("Заказ / партия:"), QStringLiteral("leLot"), trace->lot());
    partEdit = field(QStringLiteral("Номер детали:"), QStringLiteral("lePart"), trace->part());
    autoPart = new QCheckBox(QStringLiteral("Считать номера деталей"), this);
    autoPart->setObjectName(QStringLiteral("cbAutoPart"));
    autoPart->setChecked(trace->autoPart());
    form->addRow(autoPart);
    partStep = new QSpinBox(this);
    partStep->setObjectName(QStringLiteral("sbPartStep"));
    partStep->setRange(1, 1000000);
    partStep->setValue(trace->partStep());
    form->addRow(QStringLiteral("Шаг номера:"), partStep);
    askAtStart = new QCheckBox(QStringLiteral("Спрашивать при запуске"), this);
    askAtStart->setObjectName(QStringLiteral("cbAskTrace"));
    askAtStart->setChecked(trace->askAtStart());
    form->addRow(askAtStart);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void TraceDialog::accept()
{
    trace->setOperatorName(operatorEdit->text());
    trace->setLot(lotEdit->text());
    trace->setAutoPart(autoPart->isChecked());
    trace->setPartStep(partStep->value());
    trace->setPart(partEdit->text());
    trace->setAskAtStart(askAtStart->isChecked());
    TelvoSettings::instance()->sync();
    QDialog::accept();
}
