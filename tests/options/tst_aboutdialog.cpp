#include "aboutdialog.h"
#include "helpopener.h"
#include "telvosettings.h"
#include "testenv.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

// Each case works on its own settings file so the store's cache never mixes cases.
class TstAboutDialog : public QObject
{
    Q_OBJECT
    QObject *owner = nullptr;
    int fileNo = 0;

    TelvoSettings *freshSettings()
    {
        delete owner;
        owner = new QObject;
        const QString name = QStringLiteral("about%1.ini").arg(++fileNo);
        QFile::remove(name);
        // The dialog reaches the store through instance(); point it at a new file.
        auto *s = new TelvoSettings(name, owner);
        TelvoSettings::setInstance(s);
        return s;
    }

    template <typename T> static T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("missing child %s", name);
        return c;
    }

private slots:
    void cleanup()
    {
        delete owner;
        owner = nullptr;
    }

    void firstOpeningDefaults()
    {
        freshSettings();
        AboutDialog dlg(nullptr, 21, 8, 4);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Настройки"));
        QVERIFY(child<QRadioButton>(&dlg, "rbWired")->isChecked());
        QVERIFY(!child<QRadioButton>(&dlg, "rbServer")->isChecked());
        QVERIFY(!child<QCheckBox>(&dlg, "cbRs485")->isChecked());
        QVERIFY(child<QCheckBox>(&dlg, "cbRs485")->isEnabled());
        auto *list = child<QListWidget>(&dlg, "lwAddresses");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(!list->isEnabled());
        QVERIFY(!child<QPushButton>(&dlg, "btAddAddress")->isEnabled());
        QVERIFY(!child<QPushButton>(&dlg, "btRemoveAddress")->isEnabled());
        QVERIFY(!child<QCheckBox>(&dlg, "cbRecordAll")->isChecked());
        QVERIFY(child<QCheckBox>(&dlg, "cbAutoSearch")->isChecked());
        // The version line stands above the product name.
        QCOMPARE(child<QLabel>(&dlg, "lbSupport0")->text(), QStringLiteral("Версия 21.8.4"));
        QCOMPARE(child<QLabel>(&dlg, "lbSupport1")->text(), QStringLiteral("ТЕЛВО."));
        QVERIFY(child<QLabel>(&dlg, "lbSupport4")->text().isEmpty());
    }

    void switchingSearchModeBothWays()
    {
        TelvoSettings *s = freshSettings();
        AboutDialog dlg(nullptr, 21, 8, 4);
        auto *rbServer = child<QRadioButton>(&dlg, "rbServer");
        auto *rbWired = child<QRadioButton>(&dlg, "rbWired");
        rbServer->click();
        QCOMPARE(s->value(TelvoSettings::EnModbusTcp).toBool(), true);
        QVERIFY(!rbWired->isChecked());
        QVERIFY(child<QListWidget>(&dlg, "lwAddresses")->isEnabled());
        QVERIFY(child<QPushButton>(&dlg, "btAddAddress")->isEnabled());
        QVERIFY(!child<QCheckBox>(&dlg, "cbRs485")->isEnabled());
        rbWired->click();
        QCOMPARE(s->value(TelvoSettings::EnModbusTcp).toBool(), false);
        QVERIFY(!rbServer->isChecked());
        QVERIFY(!child<QListWidget>(&dlg, "lwAddresses")->isEnabled());
        QVERIFY(child<QCheckBox>(&dlg, "cbRs485")->isEnabled());
    }

    void storedServerModeStartsEnabled()
    {
        TelvoSettings *s = freshSettings();
        s->setValue(TelvoSettings::EnModbusTcp, true);
        s->setValue(TelvoSettings::EnRs485, true);
        AboutDialog dlg(nullptr, 21, 8, 4);
        QVERIFY(child<QRadioButton>(&dlg, "rbServer")->isChecked());
        QVERIFY(!child<QRadioButton>(&dlg, "rbWired")->isChecked());
        QVERIFY(child<QCheckBox>(&dlg, "cbRs485")->isChecked());
        QVERIFY(!child<QCheckBox>(&dlg, "cbRs485")->isEnabled());
        QVERIFY(child<QListWidget>(&dlg, "lwAddresses")->isEnabled());
    }

    void checkBoxesStoreAtOnce()
    {
        TelvoSettings *s = freshSettings();
        AboutDialog dlg(nullptr, 21, 8, 4);
        child<QCheckBox>(&dlg, "cbRs485")->click();
        QCOMPARE(s->value(TelvoSettings::EnRs485).toBool(), true);
        child<QCheckBox>(&dlg, "cbRecordAll")->click();
        QCOMPARE(s->value(TelvoSettings::RecordingInAllIndicators).toBool(), true);
        child<QCheckBox>(&dlg, "cbRecordAll")->click();
        QCOMPARE(s->value(TelvoSettings::RecordingInAllIndicators).toBool(), false);
        child<QCheckBox>(&dlg, "cbAutoSearch")->click();
        QCOMPARE(s->value(TelvoSettings::AutoSearch).toBool(), false);
    }

    void addressListEditing()
    {
        TelvoSettings *s = freshSettings();
        s->setValue(TelvoSettings::ListMbAddr, QStringList{"10.0.0.5"});
        AboutDialog dlg(nullptr, 21, 8, 4);
        child<QRadioButton>(&dlg, "rbServer")->click();
        auto *list = child<QListWidget>(&dlg, "lwAddresses");
        child<QPushButton>(&dlg, "btAddAddress")->click();
        QCOMPARE(list->count(), 2);
        // Adding alone stores nothing.
        QCOMPARE(s->value(TelvoSettings::ListMbAddr).toStringList(), QStringList{"10.0.0.5"});
        // A double click makes the entry editable, which counts as a change.
        emit list->itemDoubleClicked(list->item(1));
        QCOMPARE(list->item(1)->flags(), Qt::ItemIsEnabled | Qt::ItemIsEditable);
        QCOMPARE(s->value(TelvoSettings::ListMbAddr).toStringList(),
                 (QStringList{"10.0.0.5", "127.0.0.1"}));
        list->item(1)->setText(QStringLiteral("192.168.1.7"));
        QCOMPARE(s->value(TelvoSettings::ListMbAddr).toStringList(),
                 (QStringList{"10.0.0.5", "192.168.1.7"}));
    }

    void removingEntries()
    {
        TelvoSettings *s = freshSettings();
        AboutDialog dlg(nullptr, 21, 8, 4);
        child<QRadioButton>(&dlg, "rbServer")->click();
        auto *list = child<QListWidget>(&dlg, "lwAddresses");
        auto *remove = child<QPushButton>(&dlg, "btRemoveAddress");
        list->setCurrentRow(-1);
        remove->click();
        QCOMPARE(list->count(), 1);
        QCOMPARE(s->value(TelvoSettings::ListMbAddr).toStringList(), QStringList{"127.0.0.1"});
        list->setCurrentRow(0);
        remove->click();
        QCOMPARE(list->count(), 0);
        QVERIFY(s->value(TelvoSettings::ListMbAddr).toStringList().isEmpty());
        // The empty list is stored as an empty list, not as the default.
        s->sync();
        QVERIFY(s->value(TelvoSettings::ListMbAddr).toStringList().isEmpty());
    }

    void helpOpensThePageInTheWorkingDirectory()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("build/html")));
        QFile page(QStringLiteral("build/html/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        QUrl seen;
        HelpOpener::setHandler([&seen](const QUrl &url) {
            seen = url;
            return true;
        });
        QVERIFY(HelpOpener::open());
        HelpOpener::setHandler({});
        QVERIFY(seen.isLocalFile());
        QCOMPARE(seen.toLocalFile(), QDir::current().absoluteFilePath("build/html/index.html"));
        QCOMPARE(HelpOpener::relativePath(), QStringLiteral("build/html/index.html"));
        QVERIFY(QDir(QStringLiteral("build")).removeRecursively());
    }

    void helpPagesArePlacedByTheBuild()
    {
        // The program started from the source folder finds the pages in build/html.
        const QString page = testenv::buildDir() + QStringLiteral("/html/index.html");
        QFile f(page);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(page));
        const QString html = QString::fromUtf8(f.readAll());
        QVERIFY(html.contains(QStringLiteral("Поиск датчиков")));
        // Every picture the page shows was placed beside it.
        const QRegularExpression img(QStringLiteral("src=\"([^\"]+)\""));
        auto it = img.globalMatch(html);
        int pictures = 0;
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            QVERIFY2(QFile::exists(testenv::buildDir() + QStringLiteral("/html/") + name),
                     qPrintable(name));
            ++pictures;
        }
        QVERIFY(pictures > 0);
    }
};

QTEST_MAIN(TstAboutDialog)
#include "tst_aboutdialog.moc"
