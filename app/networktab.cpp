#include "networktab.h"

#include "mqttpayload.h"
#include "telvosettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

NetworkTab::NetworkTab(QWidget *parent) : QWidget(parent), settle(new QTimer(this))
{
    settle->setSingleShot(true);
    settle->setInterval(SettleMs);
    connect(settle, &QTimer::timeout, this, &NetworkTab::settingsChanged);

    TelvoSettings *s = TelvoSettings::instance();
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *cbEnable = new QCheckBox(QStringLiteral("Публиковать измерения через брокер MQTT"), this);
    cbEnable->setObjectName(QStringLiteral("cbMqttEnable"));
    cbEnable->setChecked(s->value(TelvoSettings::MqttEnable).toBool());
    layout->addWidget(cbEnable);

    auto *form = new QFormLayout;
    layout->addLayout(form);
    const auto addText = [this, form, s](const char *name, const QString &label,
                                         TelvoSettings::Key key) {
        auto *edit = new QLineEdit(s->value(key).toString(), this);
        edit->setObjectName(QLatin1String(name));
        form->addRow(label, edit);
        connect(edit, &QLineEdit::textEdited, this, [this, key](const QString &text) {
            TelvoSettings::instance()->setValue(key, text.trimmed());
            changed();
        });
        return edit;
    };
    QLineEdit *host =
        addText("leMqttHost", QStringLiteral("Адрес брокера"), TelvoSettings::MqttHost);
    auto *port = new QSpinBox(this);
    port->setObjectName(QStringLiteral("sbMqttPort"));
    port->setRange(1, 65535);
    port->setValue(qBound(1, s->value(TelvoSettings::MqttPort).toInt(), 65535));
    form->addRow(QStringLiteral("Порт"), port);
    QLineEdit *station =
        addText("leStation", QStringLiteral("Имя станции"), TelvoSettings::Station);
    // Said at once, not only in the title bar once the publisher refuses it.
    auto *stationProblem = new QLabel(this);
    stationProblem->setObjectName(QStringLiteral("lbStationProblem"));
    stationProblem->setTextFormat(Qt::PlainText);
    stationProblem->setStyleSheet(QStringLiteral("color: #c62828"));
    form->addRow(QString(), stationProblem);
    const auto showStationProblem = [stationProblem](const QString &text) {
        const QString problem = MqttPayload::stationProblem(text.trimmed());
        stationProblem->setText(problem);
        stationProblem->setVisible(!problem.isEmpty());
    };
    showStationProblem(station->text());
    connect(station, &QLineEdit::textChanged, this, showStationProblem);
    auto *cbTls = new QCheckBox(QStringLiteral("Шифрование TLS"), this);
    cbTls->setObjectName(QStringLiteral("cbMqttTls"));
    cbTls->setChecked(s->value(TelvoSettings::MqttTls).toBool());
    form->addRow(QString(), cbTls);
    QLineEdit *ca =
        addText("leMqttCaFile", QStringLiteral("Файл сертификата CA"), TelvoSettings::MqttCaFile);
    QLineEdit *user =
        addText("leMqttUser", QStringLiteral("Пользователь"), TelvoSettings::MqttUser);
    QLineEdit *passwordFile = addText("leMqttPasswordFile", QStringLiteral("Файл пароля"),
                                      TelvoSettings::MqttPasswordFile);
    passwordFile->setToolTip(QStringLiteral("Файл, который может читать только его владелец "
                                            "(права 600); первая строка — пароль"));
    auto *cbReadings = new QCheckBox(
        QStringLiteral("Публиковать текущие показания датчиков (до 5 в секунду)"), this);
    cbReadings->setObjectName(QStringLiteral("cbMqttReadings"));
    cbReadings->setChecked(s->value(TelvoSettings::MqttReadings).toBool());
    layout->addWidget(cbReadings);

    const QList<QWidget *> details = {host, port, station,      cbTls,
                                      ca,   user, passwordFile, cbReadings};
    const auto enableDetails = [details, ca, cbTls](bool on) {
        for (QWidget *w : details)
            w->setEnabled(on);
        ca->setEnabled(on && cbTls->isChecked());
    };
    enableDetails(cbEnable->isChecked());

    connect(cbEnable, &QCheckBox::toggled, this, [this, enableDetails](bool on) {
        TelvoSettings::instance()->setValue(TelvoSettings::MqttEnable, on);
        enableDetails(on);
        changed();
    });
    connect(port, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        TelvoSettings::instance()->setValue(TelvoSettings::MqttPort, value);
        changed();
    });
    connect(cbTls, &QCheckBox::toggled, this, [this, ca](bool on) {
        TelvoSettings::instance()->setValue(TelvoSettings::MqttTls, on);
        ca->setEnabled(on);
        changed();
    });
    connect(cbReadings, &QCheckBox::toggled, this, [this](bool on) {
        TelvoSettings::instance()->setValue(TelvoSettings::MqttReadings, on);
        changed();
    });
}

void NetworkTab::changed()
{
    settle->start();
}
