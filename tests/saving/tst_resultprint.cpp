#include "resultsaver.h"
#include "scripteddialogs.h"

#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace
{

const QRgb sceneBlue = qRgb(0x20, 0x40, 0xc0);

bool run(const QString &program, const QStringList &args, QByteArray *out)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return false;
    *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 &&
           qAbs(qBlue(a) - qBlue(b)) < 24;
}

} // namespace

class TestResultPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsTheSceneOnOnePage();
    void cancelledDialogPrintsNothing();

private:
    QTemporaryDir tmp{QDir::currentPath() + QStringLiteral("/print-XXXXXX")};
    QWidget host;
    QQuickWidget *quick = nullptr;
};

void TestResultPrint::initTestCase()
{
    QVERIFY(tmp.isValid());
    // A window like an indicator's: a QML scene in a QQuickWidget, 4:3, with a widget above.
    const QString qml = tmp.filePath("scene.qml");
    QFile f(qml);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("import QtQuick 2.12\n"
            "Rectangle { color: '#2040c0'\n"
            "  Rectangle { objectName: 'itDot'; color: '#e02020'; width: parent.width / 4;\n"
            "              height: width; radius: width / 2; anchors.centerIn: parent }\n"
            "  Text { text: 'Вал 12.5'; color: 'white'; font.pixelSize: 30; x: 10; y: 10 } }\n");
    f.close();
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(QStringLiteral("Индикатор 1")));
    quick = new QQuickWidget;
    quick->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quick->setSource(QUrl::fromLocalFile(qml));
    QCOMPARE(quick->status(), QQuickWidget::Ready);
    layout->addWidget(quick, 1);
    host.resize(800, 600);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_VERIFY(near(quick->grabFramebuffer().pixel(5, quick->height() - 5), sceneBlue));
}

void TestResultPrint::printsTheSceneOnOnePage()
{
    ScriptedDialogs dialogs;
    const QString pdf = tmp.filePath("scene.pdf");
    int resolution = 0;
    dialogs.onPrint = [&](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        resolution = printer->resolution();
        return true;
    };
    ResultSaver saver(&host, &dialogs);
    saver.printChart(&host);
    QCOMPARE(dialogs.printDialogs, 1);
    // Screen resolution (about 100 dpi), not the 1200 dpi of a high-resolution PDF printer.
    QVERIFY2(resolution > 0 && resolution <= 150, qPrintable(QString::number(resolution)));

    QByteArray info;
    QVERIFY(run("pdfinfo", {pdf}, &info));
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                                             QRegularExpression::MultilineOption)
                                              .match(QString::fromLatin1(info));
    QVERIFY2(pages.hasMatch(), info.constData());
    QCOMPARE(pages.captured(1), QStringLiteral("1"));

    QByteArray ignored;
    QVERIFY(
        run("pdftoppm", {"-png", "-r", "40", "-singlefile", pdf, tmp.filePath("page")}, &ignored));
    QImage page(tmp.filePath("page.png"));
    QVERIFY(!page.isNull());
    page = page.convertToFormat(QImage::Format_RGB32);

    // The bounding box of what is not white paper is the scene, at the left edge, centred
    // vertically and with the window's aspect ratio.
    QRect box;
    int blue = 0, red = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y);
            if (near(c, qRgb(255, 255, 255)))
                continue;
            box |= QRect(x, y, 1, 1);
            blue += near(c, sceneBlue);
            red += near(c, qRgb(0xe0, 0x20, 0x20));
        }
    }
    QVERIFY2(blue > page.width() * page.height() / 10, "the scene is not on the page");
    QVERIFY2(red > 0, "the scene's dot is not on the page");
    QVERIFY(box.width() > page.width() / 2);
    QVERIFY(qAbs(double(box.width()) / box.height() - 800.0 / 600.0) < 0.05);
    const int above = box.top(), below = page.height() - 1 - box.bottom();
    QVERIFY2(qAbs(above - below) <= 3, qPrintable(QStringLiteral("%1 %2").arg(above).arg(below)));
    // A 4:3 image on a portrait page fills the printable width.
    const int left = box.left(), right = page.width() - 1 - box.right();
    QVERIFY2(qAbs(left - right) <= 3, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
    // The label above the scene was printed too: the top rows are not scene blue.
    QVERIFY(!near(page.pixel(box.center().x(), box.top() + 1), sceneBlue));
}

void TestResultPrint::cancelledDialogPrintsNothing()
{
    ScriptedDialogs dialogs;
    const QString pdf = tmp.filePath("cancelled.pdf");
    dialogs.onPrint = [&](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return false;
    };
    ResultSaver saver(&host, &dialogs);
    saver.printChart(&host);
    QCOMPARE(dialogs.printDialogs, 1);
    QVERIFY(!QFile::exists(pdf));
}

QTEST_MAIN(TestResultPrint)
#include "tst_resultprint.moc"
