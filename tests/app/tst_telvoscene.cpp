#include <QAbstractItemModel>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWidget>
#include <QtTest>

#include "telvomodel.h"
#include "telvoscene.h"

#include <memory>

// The real qrc:/telvo.qml, driven through the same root properties the main window writes.
class TestTelvoScene : public QObject
{
    Q_OBJECT
private:
    QQuickWidget *view = nullptr;
    QObject *root = nullptr;

    struct Row {
        QString serial, active, name, type, date, port, modbus;
    };

    QAbstractItemModel *model() const
    {
        return qobject_cast<QAbstractItemModel *>(root->findChild<QObject *>("lmDetect"));
    }

    QString role(int row, const char *name) const
    {
        QAbstractItemModel *m = model();
        const int r = m->roleNames().key(name, -1);
        return m->data(m->index(row, 0), r).toString();
    }

    void write(const Row &row)
    {
        root->setProperty("strSerialNumber", row.serial);
        root->setProperty("strActive", row.active);
        root->setProperty("strNameDetect", row.name);
        root->setProperty("strTypeDetect", row.type);
        root->setProperty("strDataManuf", row.date);
        root->setProperty("strPort", row.port);
        root->setProperty("strModbusAddress", row.modbus);
    }

    void command(int n)
    {
        root->setProperty("iCommand", n);
        // Handled inside the write: the command is back at 0 when the write returns.
        QCOMPARE(root->property("iCommand").toInt(), 0);
    }

    QQuickItem *item(const char *name) const
    {
        return root->findChild<QQuickItem *>(QLatin1String(name));
    }

    static QQuickItem *visualChild(QQuickItem *from, const char *name)
    {
        QList<QQuickItem *> todo{from};
        while (!todo.isEmpty()) {
            QQuickItem *i = todo.takeFirst();
            if (i->objectName() == QLatin1String(name))
                return i;
            todo << i->childItems();
        }
        return nullptr;
    }

    // The delegate item of each row, in list order.
    QList<QQuickItem *> rowItems() const
    {
        // Delegates are visual children of the list, not QObject children.
        QList<QQuickItem *> rows;
        QList<QQuickItem *> todo{qobject_cast<QQuickItem *>(root)};
        while (!todo.isEmpty()) {
            QQuickItem *i = todo.takeFirst();
            if (i->objectName() == QLatin1String("itDetect") && i->isVisible())
                rows << i;
            todo << i->childItems();
        }
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return rows;
    }

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); } // as the program

    void init()
    {
        Q_INIT_RESOURCE(qml);
        view = new QQuickWidget;
        view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        view->resize(320, 480);
        view->setSource(QUrl(QStringLiteral("qrc:/telvo.qml")));
        for (const QQmlError &e : view->errors())
            qWarning() << e.toString();
        QCOMPARE(view->status(), QQuickWidget::Ready);
        root = view->rootObject();
        QVERIFY(root);
        QCOMPARE(root->objectName(), QStringLiteral("itWin"));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        root = nullptr;
    }

    // What the window writes into its model is what the scene's named objects and root
    // properties show, as the window's tests and the specified interface read them.
    void followsModel_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("object"); // empty: the root
        QTest::addColumn<QString>("property");
        QTest::newRow("search line")
            << "searchText" << QVariant(QStringLiteral("Поиск датчиков")) << "textComment"
            << "text";
        QTest::newRow("progress") << "searchProgress" << QVariant(0.25) << "pbFind"
                                  << "value";
        QTest::newRow("search button") << "findEnabled" << QVariant(false) << "btFind"
                                       << "enabled";
        QTest::newRow("new indicator") << "indicatorEnabled" << QVariant(false) << "btIndicator"
                                       << "enabled";
        QTest::newRow("network text")
            << "netState" << QVariant(QStringLiteral("Сеть: связь есть")) << ""
            << "strNetState";
        QTest::newRow("network good") << "netGood" << QVariant(true) << ""
                                      << "bNetGood";
    }

    void followsModel()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QString, object);
        QFETCH(QString, property);
        TelvoModel state;
        QObject *target = object.isEmpty() ? root : item(qPrintable(object));
        QVERIFY(target);
        const QByteArray name = property.toLatin1();
        const QVariant before = target->property(name);
        QVERIFY(TelvoScene::attach(root, &state));
        // Attached with the defaults, the scene looks as it did before.
        QCOMPARE(target->property(name), before);
        QVERIFY(state.setProperty(field.toLatin1(), value));
        QVERIFY(target->property(name) != before);
        QCOMPARE(target->property(name), value);
    }

    void interfaceObjects()
    {
        for (const char *name : {"pbFind", "textComment", "btFind", "btIndicator", "lmDetect"})
            QVERIFY2(root->findChild<QObject *>(QLatin1String(name)), name);
        QCOMPARE(root->property("scaleX").toReal(), 320.0);
        QCOMPARE(root->property("scaleY").toReal(), 480.0);
        QCOMPARE(item("textComment")->property("text").toString(), QStringLiteral(" "));
        QCOMPARE(item("btFind")->property("text").toString(), QStringLiteral("Поиск датчиков"));
        QCOMPARE(item("btIndicator")->property("text").toString(),
                 QStringLiteral("Новый индикатор"));
    }

    void commands_data()
    {
        QTest::addColumn<QStringList>("script"); // "+serial,active" appends, "4serial,active", "1"
        QTest::addColumn<QStringList>("rows");   // serial:active of every row, in order

        QTest::newRow("two identical rows")
            << QStringList{"+11,", "+11,"} << QStringList{"11:", "11:"};
        QTest::newRow("clear") << QStringList{"+11,", "+12,", "1"} << QStringList{};
        QTest::newRow("clear then add") << QStringList{"+11,", "1", "+12,"} << QStringList{"12:"};
        QTest::newRow("activity of a listed row") << QStringList{"+11,", "+12,", "412,(не активен)"}
                                                  << QStringList{"11:", "12:(не активен)"};
        QTest::newRow("activity of an unknown serial")
            << QStringList{"+11,", "+12,", "499,(не активен)"} << QStringList{"11:", "12:"};
        QTest::newRow("activity, serial compared as text")
            << QStringList{"+11,", "4011,(не активен)"} << QStringList{"11:"};
        QTest::newRow("activity of the first of two equal rows")
            << QStringList{"+11,", "+11,", "411,(не активен)"}
            << QStringList{"11:(не активен)", "11:"};
        QTest::newRow("unknown command") << QStringList{"+11,", "3", "7"} << QStringList{"11:"};
    }

    void commands()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, rows);
        for (const QString &step : script) {
            const QStringList parts = step.mid(1).split(',');
            if (step.startsWith('+')) {
                write({parts[0], parts.value(1), "Имя", "Тип", "05.03.2021", "COM3", ""});
                command(2);
            } else if (step.startsWith('4')) {
                write({parts[0], parts.value(1), "", "", "", "", ""});
                command(4);
            } else {
                command(step.toInt());
            }
        }
        QStringList got;
        for (int r = 0; r < model()->rowCount(); ++r)
            got << role(r, "serialNumber") + ':' + role(r, "activeState");
        QCOMPARE(got, rows);
    }

    void rowRoles()
    {
        write({"1234", "", "Стол 1", "Конвертор", "05.03.2021", "/dev/pts/3", "17"});
        command(2);
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(role(0, "serialNumber"), QStringLiteral("1234"));
        QCOMPARE(role(0, "nameDetect"), QStringLiteral("Стол 1"));
        QCOMPARE(role(0, "typeDetect"), QStringLiteral("Конвертор"));
        QCOMPARE(role(0, "dataManuf"), QStringLiteral("05.03.2021"));
        QCOMPARE(role(0, "port"), QStringLiteral("/dev/pts/3"));
        QCOMPARE(role(0, "modbusAddress"), QStringLiteral("17"));
        QCOMPARE(role(0, "activeState"), QString());
    }

    // A sensor's name, type and port come from the device and the operator: markup in them is
    // shown as the characters it is made of, not rendered (nor its images fetched).
    void rowTextsArePlain()
    {
        const QString name = QStringLiteral("<b>xxxxxxxx</b>");
        const QString type = QStringLiteral("<font size=7 color=red>Конвертор</font>");
        write({"1234", "<i>Работает</i>", name, type, "05.03.2021", "<u>/dev/pts/3</u>", ""});
        command(2);
        QList<QQuickItem *> rows;
        QTRY_COMPARE((rows = rowItems()).size(), 1);
        QQmlComponent reference(view->engine());
        reference.setData("import QtQuick 2.7\nText { }", QUrl());
        int checked = 0;
        QList<QQuickItem *> todo{rows.first()};
        while (!todo.isEmpty()) {
            QQuickItem *i = todo.takeFirst();
            todo << i->childItems();
            const QString text = i->property("text").toString();
            if (!i->inherits("QQuickText") || !text.contains(QLatin1Char('<')))
                continue;
            QCOMPARE(i->property("textFormat").toInt(), 0); // Text.PlainText
            // Drawn as those characters: as wide as a plain text of the same font, and
            // wider than the markup rendered.
            std::unique_ptr<QObject> plain(reference.create());
            std::unique_ptr<QObject> rich(reference.create());
            QVERIFY(plain && rich);
            for (QObject *r : {plain.get(), rich.get()}) {
                r->setProperty("font", i->property("font"));
                r->setProperty("text", text);
            }
            plain->setProperty("textFormat", 0);
            rich->setProperty("textFormat", 1);
            // The text's own width: without padding, and not cut by eliding.
            auto own = [](QObject *t) {
                return t->property("implicitWidth").toReal() - t->property("leftPadding").toReal() -
                       t->property("rightPadding").toReal();
            };
            QCOMPARE(own(i), own(plain.get()));
            QVERIFY2(own(i) > own(rich.get()), qPrintable(text));
            ++checked;
        }
        QCOMPARE(checked, 4); // name, activity, type and port
    }

    void percentText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << false << "0%  ";
        QTest::newRow("0.5") << 0.5 << true << "50%  ";
        QTest::newRow("0.333") << 0.333 << true << "33%  ";
        QTest::newRow("1") << 1.0 << false << "100%  ";
        QTest::newRow("past the estimate") << 1.7 << false << "100%  ";
    }

    void percentText()
    {
        QFETCH(double, value);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        QObject *bar = root->findChild<QObject *>("pbFind");
        bar->setProperty("value", value);
        QQuickItem *percent = item("textPercent");
        QVERIFY(percent);
        QCOMPARE(percent->isVisible(), visible);
        QCOMPARE(percent->property("text").toString(), text);
    }

    void modbusAddressItem()
    {
        write({"11", "", "Первый", "Конвертор", "05.03.2021", "COM3", ""});
        command(2);
        write({"12", "", "Второй", "RS-485", "06.03.2021", "COM4", "5"});
        command(2);
        QTRY_COMPARE(rowItems().size(), 2);
        const QList<QQuickItem *> rows = rowItems();
        const auto child = [](QQuickItem *row, const char *name) {
            QQuickItem *found = visualChild(row, name);
            if (!found)
                qFatal("no %s in the row", name);
            return found;
        };
        QVERIFY(!child(rows[0], "textModbusAddress")->isVisible());
        QCOMPARE(child(rows[0], "textDataManuf")->property("text").toString(),
                 QStringLiteral("Изг.: 05.03.2021"));
        QCOMPARE(child(rows[0], "textPort")->property("text").toString(),
                 QStringLiteral("Порт: COM3"));
        QVERIFY(child(rows[0], "textDataManuf")->isVisible());
        QVERIFY(child(rows[0], "textPort")->isVisible());
        QVERIFY(child(rows[1], "textModbusAddress")->isVisible());
        QCOMPARE(child(rows[1], "textModbusAddress")->property("text").toString(),
                 QStringLiteral("Адрес Modbus: 5"));
        QCOMPARE(child(rows[1], "textNumber")->property("text").toString(), QStringLiteral("12"));
        QCOMPARE(child(rows[1], "textName")->property("text").toString(), QStringLiteral("Второй"));
    }

    void rowSignals()
    {
        write({"77", "", "", "", "", "", ""});
        command(2);
        QTRY_COMPARE(rowItems().size(), 1);
        QSignalSpy settings(root, SIGNAL(sigSelectDetectToInit(QString)));
        QSignalSpy indicator(root, SIGNAL(sigNewIndicator(QString)));
        QQuickItem *row = rowItems().first();
        QQuickItem *button = visualChild(row, "btOptions");
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Настройки"));
        const QPoint onButton =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, {}, onButton);
        QTRY_COMPARE(settings.count(), 1);
        QCOMPARE(settings.first().first().toString(), QStringLiteral("77"));
        const QPoint onRow = row->mapToScene(QPointF(10, row->height() / 2)).toPoint();
        QTest::mouseDClick(view, Qt::LeftButton, {}, onRow);
        QTRY_COMPARE(indicator.count(), 1);
        QCOMPARE(indicator.first().first().toString(), QStringLiteral("77"));
    }

    void buttonSignals_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("argument");
        QTest::newRow("help") << "btHelp" << SIGNAL(sigClickedbtHelp()) << "";
        QTest::newRow("about") << "btAbout" << SIGNAL(sigClickedbtAbout()) << "";
        QTest::newRow("find") << "btFind" << SIGNAL(sigFindDetect()) << "";
        QTest::newRow("new indicator")
            << "btIndicator" << SIGNAL(sigNewIndicator(QString)) << "Нет";
    }

    void buttonSignals()
    {
        QFETCH(QString, button);
        QFETCH(QString, signal);
        QFETCH(QString, argument);
        QSignalSpy spy(root, signal.toLatin1().constData());
        QQuickItem *b = item(button.toLatin1().constData());
        QVERIFY(b);
        const QPoint centre = b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, {}, centre);
        QTRY_COMPARE(spy.count(), 1);
        if (!argument.isEmpty())
            QCOMPARE(spy.first().first().toString(), argument);
    }

    // Nothing is cut at the smallest and at a large size: every caption fits its item.
    // With TELVO_SCENE_SHOTS set to a directory the scene is also saved there as a picture.
    void captionsFit_data() { rescaling_data(); }

    void captionsFit()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        view->resize(w, h);
        root->setProperty("scaleX", w);
        root->setProperty("scaleY", h);
        const struct {
            QString serial, active, name, type, date, port, modbus;
        } rows[] = {
            {"123456", "", "Стол 1", "Конвертор ВТ-21", "05.03.2021", "/dev/ttyUSB0", ""},
            {"2345", "(не активен)", "Головка", "КР-17", "11.11.2020", "COM12", ""},
            {"77", "", "Датчик с длинным именем", "RS-485", "01.02.2022", "/dev/ttyUSB1", "17"},
        };
        for (const auto &r : rows) {
            write({r.serial, r.active, r.name, r.type, r.date, r.port, r.modbus});
            command(2);
        }
        root->findChild<QObject *>("pbFind")->setProperty("value", 0.46);
        item("textComment")->setProperty("text", QStringLiteral("Поиск датчиков"));
        QTRY_COMPARE(rowItems().size(), 3);
        QTest::qWait(50);

        // A text item fits when what it paints is no wider than the room it is given.
        const auto fits = [](QQuickItem *text, qreal room) {
            return text->property("paintedWidth").toReal() <= room + 0.5;
        };
        for (const char *name : {"btHelp", "btAbout", "btFind", "btIndicator"}) {
            QQuickItem *b = item(name);
            auto *caption = b->property("contentItem").value<QQuickItem *>();
            QVERIFY2(fits(caption, b->width()), name);
            QVERIFY2(caption->property("paintedHeight").toReal() <= b->height(), name);
        }
        QQuickItem *title = item("textTitle");
        QVERIFY(fits(title, w));
        QVERIFY(title->property("paintedHeight").toReal() <= h / 20.0 + 0.5);
        QQuickItem *comment = item("textComment");
        QQuickItem *percent = item("textPercent");
        QVERIFY(fits(comment, item("pbFind")->width() - percent->width()));
        QQuickItem *header = visualChild(qobject_cast<QQuickItem *>(root), "rectHeader");
        QVERIFY(header);
        for (QQuickItem *t : header->childItems())
            QVERIFY(fits(t, header->width()));
        for (QQuickItem *row : rowItems()) {
            QQuickItem *button = visualChild(row, "btOptions");
            const qreal rightEdge = row->width() - button->width() - 2;
            for (const char *name : {"textNumber", "textName", "textActive", "textType",
                                     "textDataManuf", "textPort", "textModbusAddress"}) {
                QQuickItem *t = visualChild(row, name);
                if (!t->isVisible())
                    continue;
                const qreal right =
                    t->mapToItem(row, QPointF(t->property("paintedWidth").toReal(), 0)).x();
                QVERIFY2(right <= rightEdge + 0.5, name);
            }
        }

        const QByteArray shots = qgetenv("TELVO_SCENE_SHOTS");
        if (!shots.isEmpty()) {
            const QImage image = view->grabFramebuffer();
            image.save(QStringLiteral("%1/telvo-%2x%3.png")
                           .arg(QString::fromLocal8Bit(shots))
                           .arg(w)
                           .arg(h));
        }
    }

    // At the smallest size each row gives its texts the lines they need: none is elided, and
    // all of them lie inside the row, left of its button.
    void rowTextsWhole_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("long port path")
            << QStringList{"123456",
                           "",
                           "Стол 1",
                           "Конвертор ВТ-21",
                           "05.03.2021",
                           "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           ""};
        QTest::newRow("RS-485 with an address, not active") << QStringList{
            "5501",         "(не активен)", "Датчик с длинным именем", "RS-485", "15.03.2021",
            "/dev/ttyUSB1", "247"};
    }

    void rowTextsWhole()
    {
        QFETCH(QStringList, fields);
        write({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
        command(2);
        QTRY_COMPARE(rowItems().size(), 1);
        QQuickItem *row = rowItems().first();
        QTest::qWait(50);
        const qreal rightEdge = row->width() - visualChild(row, "btOptions")->width() - 2;
        const struct {
            const char *name;
            QString text;
            bool shown;
        } texts[] = {
            {"textNumber", fields[0], true},
            {"textActive", fields[1], !fields[1].isEmpty()},
            {"textName", fields[2], true},
            {"textType", fields[3], true},
            {"textDataManuf", "Изг.: " + fields[4], true},
            {"textPort", "Порт: " + fields[5], true},
            {"textModbusAddress", "Адрес Modbus: " + fields[6], !fields[6].isEmpty()},
        };
        for (const auto &e : texts) {
            QQuickItem *t = visualChild(row, e.name);
            QVERIFY2(t, e.name);
            QCOMPARE(t->isVisible(), e.shown);
            if (!e.shown)
                continue;
            QCOMPARE(t->property("text").toString(), e.text);
            QVERIFY2(!t->property("truncated").toBool(), e.name);
            const QPointF bottomRight =
                t->mapToItem(row, QPointF(t->property("paintedWidth").toReal(), t->height()));
            QVERIFY2(bottomRight.x() <= rightEdge + 0.5, e.name);
            QVERIFY2(bottomRight.y() <= row->height() + 0.5, e.name);
            QVERIFY2(t->mapToItem(row, QPointF(0, 0)).y() >= -0.5, e.name);
        }
    }

    void rescaling_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("minimum") << 320 << 480;
        QTest::newRow("large") << 1280 << 1000;
        QTest::newRow("wide") << 900 << 480;
    }

    void rescaling()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        root->setProperty("scaleX", w);
        root->setProperty("scaleY", h);
        const qreal W = w, H = h;
        auto *rootItem = qobject_cast<QQuickItem *>(root);
        QCOMPARE(rootItem->width(), W);
        QCOMPARE(rootItem->height(), H);
        const struct {
            const char *name;
            qreal width, height;
        } expected[] = {
            {"rectTitle", W, H / 20},       {"pbFind", 6 * W / 10, H / 15},
            {"btHelp", 3 * W / 10, H / 15}, {"btAbout", W / 10, H / 15},
            {"btFind", W / 2, H / 10},      {"btIndicator", W / 2, H / 10},
            {"btTrace", W / 4, H / 12},     {"textTrace", 3 * W / 4, H / 12},
        };
        for (const auto &e : expected) {
            QQuickItem *i = item(e.name);
            QVERIFY2(i, e.name);
            QVERIFY2(qFuzzyCompare(i->width(), e.width), e.name);
            QVERIFY2(qFuzzyCompare(i->height(), e.height), e.name);
        }
        QQuickItem *list = item("lvDetect");
        QCOMPARE(list->width(), W);
        // The rows of buttons lay out at the next polish.
        QTRY_VERIFY(qFuzzyCompare(list->y(), H / 20 + H / 15));
        // Above the row of the operator, the lot and the part.
        QTRY_VERIFY(qFuzzyCompare(list->y() + list->height(), H - H / 10 - H / 12));
        QQuickItem *title = item("textTitle");
        QCOMPARE(title->property("text").toString(), QStringLiteral("ТЕЛВО"));
        QVERIFY(qFuzzyCompare(title->property("font").value<QFont>().pixelSize() + 0.0,
                              qFloor(0.7 * H / 20) + 0.0) ||
                qAbs(title->property("font").value<QFont>().pixelSize() - 0.7 * H / 20) <= 1);
    }
};

QTEST_MAIN(TestTelvoScene)
#include "tst_telvoscene.moc"
