#include "indicator.h"

#include "chartstore.h"
#include "detectregistry.h"
#include "indsettings.h"
#include "postmessagesender.h"
#include "resultsaver.h"
#include "telvoabstractdetect.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaMethod>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace
{

QUrl &sceneUrl()
{
    static QUrl url(QStringLiteral("qrc:/indicator.qml"));
    return url;
}

const QString noDetect = QStringLiteral("Нет");

} // namespace

QUrl Indicator::sceneSource()
{
    return sceneUrl();
}

void Indicator::setSceneSource(const QUrl &url)
{
    sceneUrl() = url;
}

Indicator::Indicator(DetectRegistry *mainWindow, int number, TelvoAbstractDetect *detect)
    : QWidget(nullptr), number(number), mainWindow(mainWindow)
{
    resultTimer = new QTimer(this);
    watchDogTimer = new QTimer(this);
    sceneWidget = new QQuickWidget(this);
    saver = new ResultSaver(this, nullptr, this);
    settings = new IndSettings(IndSettings::fileNameFor(number), this);
    restoreGeometry();

    registerChartTypes();
    sceneWidget->setSource(sceneSource());
    if (sceneWidget->status() != QQuickWidget::Ready || !sceneWidget->rootObject()) {
        qWarning("Indicator %d: the scene %s did not load", number + 1,
                 qPrintable(sceneSource().toString()));
        for (const QQmlError &e : sceneWidget->errors())
            qWarning("Indicator %d: %s", number + 1, qPrintable(e.toString()));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sceneWidget);
    setLayout(layout);

    findSceneObjects();
    connectScene(root, "sigChangeFormula()", "setFormula()");
    connectScene(root, "sigGetDivisionValue()", "getDivisionValue()");
    connectScene(root, "sigChangeLimit()", "changeLimit()");
    connectScene(root, "sigChangeIndication()", "changeIndication()");
    connectScene(root, "sigClickedSave()", "saveMeas()");
    connectScene(root, "sigAutoSave()", "autoSaveToXLSX()");
    connectScene(root, "sigSetZeroShift()", "setZeroShifts()");
    connectScene(root, "sigPeekFile()", "selectAutoSaveFile()");
    connectScene(root, "sigNameEntered()", "setWindowName()");
    connectScene(statChart, "sigClickedPrint()", "printChart()");
    connectScene(statChart, "sigClickedSaveCSV()", "saveChartToCSV()");
    connectScene(statChart, "sigClickedSaveXLS()", "saveChartToXLS()");
    connectScene(root, "sigReleaseData()", "sigDataPressed()");
    connectScene(root, "sigSendMeasurementMessage()", "sendWmAppMessage()");
    connectScene(inputIndicator, "sigChangeTransGauge()", "changedTransGauge()");
    if (mainWindow) {
        connect(mainWindow, &DetectRegistry::sigFindDetect, this, &Indicator::setComboListDetect);
        // By name, so that this subsystem needs no header of the main window.
        if (mainWindow->metaObject()->indexOfSlot("deleteIndicator(int)") >= 0)
            connect(this, SIGNAL(sigCloseIndicator(int)), mainWindow, SLOT(deleteIndicator(int)));
    }
    connect(resultTimer, &QTimer::timeout, this, &Indicator::updateResult);
    connect(watchDogTimer, &QTimer::timeout, this, &Indicator::watchDogControl);

    setComboListDetect();
    resultTimer->start(50);
    watchDogTimer->start(100);

    loadIndicatorSettings();
    saver->pendingTables.clear();

    if (detect) {
        setName(QStringLiteral("Индикатор"));
        detect2 = nullptr;
        detect1 = detect;
        setComboListDetect();
    }
    if (detect1 || detect2)
        setFormula();

    setMinimumSize(374, 458);
    show();
}

Indicator::~Indicator() = default;

void Indicator::findSceneObjects()
{
    root = sceneWidget->rootObject();
    if (!root)
        return;
    auto find = [this](const char *name) {
        QObject *o = root->findChild<QObject *>(QLatin1String(name));
        if (!o)
            qWarning("Indicator %d: the scene has no object \"%s\"", number + 1, name);
        return o;
    };
    inputIndicator = find("inputIndicator");
    tfFactor1 = find("tfFactor1");
    tfIncert1 = find("tfIncert1");
    tfFactor2 = find("tfFactor2");
    tfIncert2 = find("tfIncert2");
    tfDivider = find("tfDivider");
    tfPeriod = find("tfPeriod");
    tfUnitPoint = find("tfUnitPoint");
    tfHiLimit = find("tfHiLimit");
    tfLoLimit = find("tfLoLimit");
    tfPriemka = find("tfPriemka");
    tfName = find("tfName");
    cbListDetect1 = find("cbListDetect1");
    cbListDetect2 = find("cbListDetect2");
    // The chart is optional: its save and print buttons simply are not wired without it.
    statChart = root->findChild<QObject *>(QStringLiteral("statChart"));
}

void Indicator::connectScene(QObject *source, const char *signal, const char *method)
{
    if (!source)
        return;
    const int s = source->metaObject()->indexOfSignal(signal);
    const int m = metaObject()->indexOfMethod(method);
    if (s < 0 || m < 0) {
        qWarning("Indicator %d: the scene object \"%s\" has no signal %s", number + 1,
                 qPrintable(source->objectName()), signal);
        return;
    }
    connect(source, source->metaObject()->method(s), this, metaObject()->method(m));
}

void Indicator::setBridge(const char *name, const QVariant &value)
{
    if (inputIndicator)
        inputIndicator->setProperty(name, value);
}

QVariant Indicator::bridgeValue(const char *name) const
{
    return inputIndicator ? inputIndicator->property(name) : QVariant();
}

QString Indicator::fieldText(QObject *field) const
{
    return field ? field->property("text").toString() : QString();
}

void Indicator::warn(const QString &title, const QString &text)
{
    QMessageBox::warning(this, title, text);
}

bool Indicator::parseField(QObject *field, InputFormat format, int maxDecimals,
                           const QString &title, InputFieldValue *out)
{
    *out = parseInputField(fieldText(field), format, maxDecimals);
    if (out->error.isEmpty())
        return true;
    warn(title, out->error);
    return false;
}

float Indicator::convertUnit(float v) const
{
    return ::convertUnit(v, transGauge);
}

float Indicator::channelValue(int channel) const
{
    const TelvoAbstractDetect *d = channel == 2 ? detect2.data() : detect1.data();
    const int i = channel == 2 ? 1 : 0;
    return ::channelValue(d != nullptr, d ? d->Value() : 0.0f, zeroShifts[i],
                          channel == 2 ? factor2 : factor1, channel == 2 ? increment2 : increment1,
                          transGauge);
}

float Indicator::formulaResult() const
{
    if (!formulaValid)
        return 0;
    return ::formulaResult(channelValue(1), channelValue(2), divider,
                           bridgeValue("beforeSet").toFloat());
}

void Indicator::setFormula()
{
    formulaValid = false;
    InputFieldValue f1, f2, i1, i2, dv;
    bool ok =
        parseField(tfFactor1, InputFormat::SignedDecimal, 3, QStringLiteral("Множитель 1"), &f1);
    ok &= parseField(tfFactor2, InputFormat::SignedDecimal, 3, QStringLiteral("Множитель 2"), &f2);
    ok &= parseField(tfIncert1, InputFormat::SignedDecimal, 7, QStringLiteral("Слагаемое 1"), &i1);
    ok &= parseField(tfIncert2, InputFormat::SignedDecimal, 7, QStringLiteral("Слагаемое 2"), &i2);
    ok &=
        parseField(tfDivider, InputFormat::SignedDecimal, 3, QStringLiteral("Общий делитель"), &dv);
    // Compared in the field's own precision, so that a typed 0.01 is accepted.
    if (std::fabs(dv.realValue) < 0.01f) {
        warn(QStringLiteral("Общий делитель"),
             QStringLiteral("Недопустимое значение, близкое к 0"));
        ok = false;
    }

    QCoreApplication::processEvents();

    auto lookup = [this](QObject *combo) -> TelvoAbstractDetect * {
        const QString text = combo ? combo->property("currentText").toString() : QString();
        if (!mainWindow || text.isEmpty() || text == noDetect)
            return nullptr;
        return mainWindow->getDetectByName(text);
    };
    detect1 = lookup(cbListDetect1);
    detect2 = lookup(cbListDetect2);
    rebindButtons();

    const QString unit1 = detect1 ? detect1->Unit() : QString();
    const QString unit2 = detect2 ? detect2->Unit() : QString();
    const bool compatible = unit1 == unit2 || unit1.isEmpty() || unit2.isEmpty();
    if (!compatible || !ok)
        return;

    factor1 = f1.realValue;
    factor2 = f2.realValue;
    increment1 = i1.realValue;
    increment2 = i2.realValue;
    divider = dv.realValue;
    setBridge("messUnitDetect", unit1.isEmpty() ? unit2 : unit1);
    formulaValid = true;
    setBridge("blDetect1EnableInput", !detect1.isNull());
    setBridge("blDetect2EnableInput", !detect2.isNull());
}

void Indicator::rebindButtons()
{
    for (const QPointer<TelvoAbstractDetect> &d : qAsConst(buttonSources)) {
        if (d)
            disconnect(d, &TelvoAbstractDetect::PressedButton, this, &Indicator::RunButtonRelease);
    }
    buttonSources.clear();
    // One sensor on both channels still takes one measurement per press.
    for (TelvoAbstractDetect *d : {detect1.data(), detect2.data()}) {
        if (d && !buttonSources.contains(d)) {
            connect(d, &TelvoAbstractDetect::PressedButton, this, &Indicator::RunButtonRelease);
            buttonSources.append(d);
        }
    }
}

void Indicator::setComboListDetect()
{
    QStringList list{noDetect};
    if (mainWindow)
        list << mainWindow->getDetectNames();
    auto indexOf = [&list](TelvoAbstractDetect *d) {
        if (!d)
            return 0;
        const int i = list.indexOf(d->UserName(), 1);
        return i < 0 ? 0 : i;
    };
    const int index1 = indexOf(detect1);
    const int index2 = indexOf(detect2);
    if (cbListDetect1) {
        cbListDetect1->setProperty("model", QVariant(list));
        cbListDetect1->setProperty("currentIndex", index1);
    }
    if (cbListDetect2) {
        cbListDetect2->setProperty("model", QVariant(list));
        cbListDetect2->setProperty("currentIndex", index2);
    }
    setBridge("blDetect1EnableInput", !detect1.isNull());
    setBridge("blDetect2EnableInput", !detect2.isNull());
}

void Indicator::updateResult()
{
    setBridge("messReal", average.push(formulaResult()));
    updateEnableSetZero();
}

void Indicator::updateEnableSetZero()
{
    if (!formulaValid)
        return;
    bool enable = true;
    for (const TelvoAbstractDetect *d : {detect1.data(), detect2.data()}) {
        if (d && std::fabs(d->Value()) > float(d->ZeroRange()))
            enable = false;
    }
    setBridge("enableSetZero", enable);
}

void Indicator::changeIndication()
{
    const QString title = QStringLiteral("Период усреднения цифрового индикатора");
    InputFieldValue v;
    if (!parseField(tfPeriod, InputFormat::UnsignedInteger, 7, title, &v))
        return;
    period = v.intValue;
    if (period > MovingAverage::maxPeriod) {
        warn(title, QStringLiteral("Значение не может быть более ") +
                        QString::number(MovingAverage::maxPeriod));
        period = MovingAverage::maxPeriod;
        if (tfPeriod)
            tfPeriod->setProperty("text", QString::number(period));
    }
    average.setPeriod(period);
}

void Indicator::changeLimit()
{
    InputFieldValue hi, lo, pr;
    const bool hiOk = parseField(tfHiLimit, InputFormat::SignedDecimal, 7,
                                 QStringLiteral("Верхнее предельное отклонение"), &hi);
    const bool loOk = parseField(tfLoLimit, InputFormat::SignedDecimal, 7,
                                 QStringLiteral("Нижнее предельное отклонение"), &lo);
    const LimitDecision d = decideLimits(hiOk, hi.realValue, loOk, lo.realValue);
    // The band is judged in float as parsed; the scene and the files keep the typed numbers.
    if (d.store) {
        setBridge("highLimit", hiOk ? hi.typedValue : double(d.upper));
        setBridge("lowLimit", loOk ? lo.typedValue : double(d.lower));
    }
    const QString title = QStringLiteral("Значения предельных отклонений");
    if (d.equal)
        warn(title, QStringLiteral("Предельные отклонения\n не должны иметь одинаковые значения"));
    if (d.reversed)
        warn(title, QStringLiteral("Верхнее предельное отклонение\n не может быть меньше\n "
                                   "нижнего предельного отклонения"));

    pr = parseInputField(fieldText(tfPriemka), InputFormat::SignedDecimal, 7);
    if (pr.error.isEmpty() && pr.realValue >= 0) {
        setBridge("priemka", pr.typedValue);
    } else {
        warn(QStringLiteral("Приемочная граница"),
             pr.error + QStringLiteral("\nЗначение должно быть не меньше 0."));
        if (tfPriemka)
            tfPriemka->setProperty("text", decimalText(bridgeValue("priemka").toDouble(), 7));
    }
}

void Indicator::getDivisionValue()
{
    InputFieldValue v;
    if (!parseField(tfUnitPoint, InputFormat::UnsignedDecimal, 6, QStringLiteral("Цена деления"),
                    &v))
        return;
    // The gauge divides by it.
    const float f = v.realValue == 0.0f ? 1.0f : v.realValue;
    setBridge("unitPoint", v.realValue == 0.0f ? 1.0 : v.typedValue);
    setBridge("accurDivision", divisionDecimals(f));
}

void Indicator::setZeroShifts()
{
    const bool zero = root && root->property("setZero").toBool();
    zeroShifts[0] = zero && detect1 ? detect1->Value() : 0.0f;
    zeroShifts[1] = zero && detect2 ? detect2->Value() : 0.0f;
}

void Indicator::watchDogControl()
{
    // An unbound (or released) channel shows neither a lamp nor an over-range state.
    if (detect1) {
        const float v = detect1->Value();
        setBridge("blOverRange1", v > float(detect1->RangeMax()) || v < float(detect1->RangeMin()));
        setBridge("blDetect1WorkInput", detect1->IsReady());
    } else {
        setBridge("blOverRange1", false);
        setBridge("blDetect1EnableInput", false);
    }
    if (detect2) {
        const float v = detect2->Value();
        setBridge("blOverRange2", v > float(detect2->RangeMax()) || v < float(detect2->RangeMin()));
        setBridge("blDetect2WorkInput", detect2->IsReady());
    } else {
        setBridge("blOverRange2", false);
        setBridge("blDetect2EnableInput", false);
    }
}

void Indicator::changedTransGauge()
{
    transGauge = bridgeValue("transGauge").toInt();
}

void Indicator::RunButtonRelease()
{
    // Queued: the measurement is taken after the sensor's signal has been delivered.
    if (root)
        QMetaObject::invokeMethod(root, "releaseData", Qt::QueuedConnection);
}

void Indicator::sendWmAppMessage()
{
    if (!root)
        return;
    const float value = root->property("sendData").toFloat();
    PostMessageSender::instance(mainWindow)->postMeasurement(0, number + 1, value);
}

void Indicator::setName(const QString &name)
{
    formulaName = name;
    setWindowTitle(formulaName + QStringLiteral(" : ") + QString::number(number + 1));
    if (tfName)
        tfName->setProperty("text", name);
}

void Indicator::setWindowName()
{
    formulaName = fieldText(tfName);
    setWindowTitle(formulaName + QStringLiteral(" : ") + QString::number(number + 1));
}

void Indicator::saveMeas()
{
    if (!root)
        return;
    saver->saveMeas(root->property("textcsv").toString());
    // The table is emptied whatever the dialog did.
    root->setProperty("clearMeasdata", true);
}

void Indicator::autoSaveToXLSX()
{
    if (root)
        saver->autoSaveToXLSX(root->property("textcsv").toString());
}

void Indicator::selectAutoSaveFile()
{
    saver->selectAutoSaveFile();
}

// The chart rebuilds its text on every export; a million points of it are tens of megabytes
// not worth keeping in the scene afterwards.
void Indicator::saveChartToCSV()
{
    if (!statChart)
        return;
    saver->saveChartToCSV(statChart->property("textcsv").toString());
    statChart->setProperty("textcsv", QString());
}

void Indicator::saveChartToXLS()
{
    if (!statChart)
        return;
    saver->saveChartToXLS(statChart->property("textcsv").toString());
    statChart->setProperty("textcsv", QString());
}

void Indicator::printChart()
{
    saver->printChart(sceneWidget);
}

void Indicator::resizeEvent(QResizeEvent *event)
{
    if (root) {
        root->setProperty("scaleX", double(width()));
        root->setProperty("scaleY", double(height()));
    }
    event->accept();
}

void Indicator::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (closing)
        return;
    closing = true;
    watchDogTimer->stop();
    emit sigCloseIndicator(number);
    emit sigCloseMyIndicator();
    saveIndicatorSettings();
    deleteLater();
}

void Indicator::CloseMyIndicator()
{
    if (closing)
        return;
    closing = true;
    watchDogTimer->stop();
    emit sigCloseMyIndicator();
    saveIndicatorSettings();
    deleteLater();
}
