#include "qttranslations.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// The standard dialogs speak Russian once the framework's own translations are installed.
class TestQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    void standardDialogsInRussian()
    {
        QVERIFY(installQtTranslations(QCoreApplication::instance()));

        QMessageBox box(QMessageBox::Warning, QStringLiteral("Сохранение"), QStringLiteral("?"),
                        QMessageBox::Save | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Save)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Сохранить"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Отмена"));

        // The framework's own file dialog, as the program shows it on Linux.
        QFileDialog dialog(nullptr, QStringLiteral("Сохранить результаты"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QStringList labels;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(!labels.contains(QStringLiteral("Look in:")), qPrintable(labels.join('|')));
        QVERIFY2(labels.contains(QStringLiteral("Папка:")) ||
                     labels.contains(QStringLiteral("Перейти к:")),
                 qPrintable(labels.join('|')));
        QStringList buttons;
        for (const QPushButton *button : dialog.findChildren<QPushButton *>())
            buttons << button->text().remove(QLatin1Char('&'));
        QVERIFY2(buttons.contains(QStringLiteral("Отмена")), qPrintable(buttons.join('|')));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
