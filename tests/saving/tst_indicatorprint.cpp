#include "indfakes.h"
#include "indicator.h"
#include "resultsaver.h"
#include "scripteddialogs.h"

#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

// The operator's print of an indicator: the real scene, with its dial and digits, on one page.
class TestIndicatorPrint : public QObject
{
    Q_OBJECT

private slots:
    void printsTheIndicatorScene()
    {
        QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/print-XXXXXX"));
        QVERIFY(tmp.isValid());
        IndFakeRegistry registry;
        IndFakeDetect sensor(4711, QStringLiteral("Вал"));
        sensor.setReading(-11.5f);
        registry.detects << &sensor;
        auto *indicator = new Indicator(&registry, 0, &sensor);
        QVERIFY(QTest::qWaitForWindowExposed(indicator));
        QQuickView *scene = indicator->SceneWidget();
        QVERIFY(scene && scene->status() == QQuickView::Ready);
        QVERIFY(QTest::qWaitForWindowExposed(scene));
        // Let the 50 ms result timer bring the reading to the dial.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(scene->rootObject()
                                          ->findChild<QObject *>("inputIndicator")
                                          ->property("mess")
                                          .toDouble() +
                                      11.5) < 0.05,
                                 5000);

        ScriptedDialogs dialogs;
        const QString pdf = tmp.filePath("indicator.pdf");
        dialogs.onPrint = [&](QPrinter *printer) {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return true;
        };
        ResultSaver saver(indicator, &dialogs);
        // As the window prints it: a picture rendered of its scene.
        const QSharedPointer<QQuickItemGrabResult> grab =
            qobject_cast<QQuickItem *>(scene->rootObject())->grabToImage();
        QVERIFY(grab);
        QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
        QVERIFY(ready.wait(10000));
        saver.printChart(grab->image());
        QCOMPARE(dialogs.printDialogs, 1);

        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(30000));
        QVERIFY(QString::fromLatin1(info.readAllStandardOutput())
                    .contains(QRegularExpression("Pages:\\s+1\\n")));

        QProcess toPng;
        toPng.start(QStringLiteral("pdftoppm"),
                    {"-png", "-r", "50", "-singlefile", pdf, tmp.filePath("page")});
        QVERIFY(toPng.waitForFinished(30000) && toPng.exitCode() == 0);
        QImage page(tmp.filePath("page.png"));
        QVERIFY(!page.isNull());
        page = page.convertToFormat(QImage::Format_RGB32);
        // The scene's dark digits and needle, and the coloured scale marks, are on the paper.
        int dark = 0, coloured = 0;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                const QRgb c = page.pixel(x, y);
                if (qGray(c) < 60)
                    ++dark;
                else if (qRed(c) - qBlue(c) > 80)
                    ++coloured;
            }
        }
        QVERIFY2(dark > 200, qPrintable(QString::number(dark)));
        QVERIFY2(coloured > 50, qPrintable(QString::number(coloured)));
        indicator->CloseMyIndicator();
    }
};

QTEST_MAIN(TestIndicatorPrint)
#include "tst_indicatorprint.moc"
