#include "aboutdialog.h"

#include "networktab.h"
#include "telvosettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
void storeAddressList(QListWidget *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    TelvoSettings::instance()->setValue(TelvoSettings::ListMbAddr, entries);
}

QWidget *fixedPage(QWidget *parent, QVBoxLayout **layout)
{
    auto *page = new QWidget(parent);
    *layout = new QVBoxLayout(page);
    (*layout)->setSizeConstraint(QLayout::SetFixedSize);
    return page;
}
} // namespace

AboutDialog::AboutDialog(QWidget *parent, int major, int minor, int patch) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройки"));
    TelvoSettings *settings = TelvoSettings::instance();
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));

    // Search tab.
    QVBoxLayout *searchLayout = nullptr;
    QWidget *searchPage = fixedPage(tabs, &searchLayout);
    auto *rbWired = new QRadioButton(QStringLiteral("Искать проводные датчики"), searchPage);
    auto *cbRs485 = new QCheckBox(QStringLiteral("Искать датчики по протоколу RS-485"), searchPage);
    auto *rbServer =
        new QRadioButton(QStringLiteral("Искать датчики через сервер Modbus TCP"), searchPage);
    auto *cbAuto = new QCheckBox(
        QStringLiteral("Подключать потерянные и новые датчики автоматически"), searchPage);
    cbAuto->setObjectName(QStringLiteral("cbAutoSearch"));
    cbAuto->setChecked(settings->value(TelvoSettings::AutoSearch).toBool());
    connect(cbAuto, &QCheckBox::toggled, this,
            [](bool b) { TelvoSettings::instance()->setValue(TelvoSettings::AutoSearch, b); });
    auto *btAdd = new QPushButton(QStringLiteral("Добавить адрес"), searchPage);
    auto *btRemove = new QPushButton(QStringLiteral("Удалить адрес"), searchPage);
    auto *list = new QListWidget(searchPage);
    rbWired->setObjectName(QStringLiteral("rbWired"));
    rbServer->setObjectName(QStringLiteral("rbServer"));
    cbRs485->setObjectName(QStringLiteral("cbRs485"));
    btAdd->setObjectName(QStringLiteral("btAddAddress"));
    btRemove->setObjectName(QStringLiteral("btRemoveAddress"));
    list->setObjectName(QStringLiteral("lwAddresses"));
    // The two radios exclude each other through the handlers, not through a group.
    rbWired->setAutoExclusive(false);
    rbServer->setAutoExclusive(false);

    cbRs485->setChecked(settings->value(TelvoSettings::EnRs485).toBool());
    connect(cbRs485, &QCheckBox::stateChanged, this, [](int state) {
        TelvoSettings::instance()->setValue(TelvoSettings::EnRs485, state == Qt::Checked);
    });

    list->addItems(settings->value(TelvoSettings::ListMbAddr).toStringList());
    connect(list, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem *item) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    });
    connect(list, &QListWidget::itemChanged, this, [list](QListWidgetItem *) {
        storeAddressList(list);
    });
    connect(btAdd, &QPushButton::clicked, this,
            [list] { list->addItem(QStringLiteral("127.0.0.1")); });
    connect(btRemove, &QPushButton::clicked, this, [list] {
        if (QListWidgetItem *item = list->currentItem())
            delete item;
        storeAddressList(list);
    });

    connect(rbServer, &QRadioButton::toggled, this,
            [rbWired, cbRs485, btAdd, btRemove, list](bool b) {
                TelvoSettings::instance()->setValue(TelvoSettings::EnModbusTcp, b);
                btAdd->setEnabled(b);
                btRemove->setEnabled(b);
                list->setEnabled(b);
                cbRs485->setEnabled(!b);
                rbWired->setChecked(!b);
            });
    connect(rbWired, &QRadioButton::toggled, this, [rbServer](bool b) { rbServer->setChecked(!b); });

    const bool server = settings->value(TelvoSettings::EnModbusTcp).toBool();
    // Start in the enabled states the server radio's handler gives for the stored mode.
    rbServer->blockSignals(true);
    rbWired->blockSignals(true);
    rbServer->setChecked(server);
    rbWired->setChecked(!server);
    rbServer->blockSignals(false);
    rbWired->blockSignals(false);
    btAdd->setEnabled(server);
    btRemove->setEnabled(server);
    list->setEnabled(server);
    cbRs485->setEnabled(!server);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btAdd);
    buttons->addWidget(btRemove);
    searchLayout->addWidget(rbWired);
    searchLayout->addWidget(cbRs485);
    searchLayout->addWidget(rbServer);
    searchLayout->addLayout(buttons);
    searchLayout->addWidget(list);
    searchLayout->addWidget(cbAuto);
    tabs->addTab(searchPage, QStringLiteral("Поиск"));

    // Workplace tab.
    QVBoxLayout *workLayout = nullptr;
    QWidget *workPage = fixedPage(tabs, &workLayout);
    auto *cbAll =
        new QCheckBox(QStringLiteral("Запись одновременно во всех индикаторах"), workPage);
    cbAll->setObjectName(QStringLiteral("cbRecordAll"));
    cbAll->setChecked(settings->value(TelvoSettings::RecordingInAllIndicators).toBool());
    connect(cbAll, &QCheckBox::toggled, this, [](bool b) {
        TelvoSettings::instance()->setValue(TelvoSettings::RecordingInAllIndicators, b);
    });
    workLayout->addWidget(cbAll);
    tabs->addTab(workPage, QStringLiteral("Раб. место"));

    auto *network = new NetworkTab(tabs);
    network->setObjectName(QStringLiteral("networkTab"));
    connect(network, &NetworkTab::settingsChanged, this, &AboutDialog::networkSettingsChanged);
    tabs->addTab(network, QStringLiteral("Сеть"));

    // Support tab.
    QVBoxLayout *supportLayout = nullptr;
    QWidget *supportPage = fixedPage(tabs, &supportLayout);
    const QStringList lines = {
        QStringLiteral("Версия %1.%2.%3").arg(major).arg(minor).arg(patch),
        QStringLiteral("ТЕЛВО."),
        QStringLiteral("2026, проект ТЕЛВО"),
        QStringLiteral("Разработка: команда проекта ТЕЛВО"),
        QString(),
        QStringLiteral("Поддержка: через страницу проекта"),
        QStringLiteral("Страница проекта: README.md в каталоге программы"),
    };
    for (int i = 0; i < lines.size(); ++i) {
        auto *label = new QLabel(lines.at(i), supportPage);
        label->setObjectName(QStringLiteral("lbSupport%1").arg(i));
        supportLayout->addWidget(label);
    }
    tabs->addTab(supportPage, QStringLiteral("Тех. поддержка"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}
