#include "indicator.h"

#include "autosavebook.h"
#include "chartstore.h"
#include "decimaltext.h"
#include "detectregistry.h"
#include "gaugestudymodel.h"
#include "helpopener.h"
#include "indicatormodel.h"
#include "indsettings.h"
#include "journal.h"
#include "logger.h"
#include "measrows.h"
#include "measurementkeeper.h"
#include "polltick.h"
#include "postmessagesender.h"
#include "processlink.h"
#include "processpdf.h"
#include "recentmeasurements.h"
#include "resultdialogs.h"
#include "resultsaver.h"
#include "scenebinding.h"
#include "sceneengine.h"
#include "studyfiles.h"
#include "tablesource.h"
#include "telvoabstractdetect.h"

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QMessageBox>
#include <QMetaMethod>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QResizeEvent>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace
{

QUrl &sceneUrl()
{
    static QUrl url(QStringLiteral("qrc:/indicator.qml"));
    return url;
}

const QString noDetect = QStringLiteral("Нет");
const QString unboundText = QStringLiteral("индикатор не связан с датчиком");
const QString rejectedText = QStringLiteral("формула индикатора не принята");
const QString refusedPrefix = QStringLiteral("Измерение не записано: ");

// From this many rows on (some 20 ms of writing) the auto-save workbook is written by a
// worker thread.
constexpr int kBackgroundSaveRows = 1000;

QString serialLabel(const QString &name, int serial)
{
    return name.isEmpty()
               ? QString::number(serial)
               : name + QStringLiteral(" (") + QString::number(serial) + QLatin1Char(')');
}

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

// A sensor's unit; "_____", the blank a dial used to show for none, is none.
QString unitOf(const TelvoAbstractDetect *d)
{
    const QString unit = d ? d->Unit() : QString();
    return unit == QLatin1String("_____") ? QString() : unit;
}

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
    sceneWidget = new QQuickView(SceneEngine::acquire(), nullptr);
    sceneWidget->setResizeMode(QQuickView::SizeRootObjectToView);
    sceneHost = QWidget::createWindowContainer(sceneWidget, this);
    // Keys go to the scene's window: the window's focus is handed on to it.
    sceneHost->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(sceneHost);
    saver = new ResultSaver(this, nullptr, this);
    settings = new IndSettings(IndSettings::fileNameFor(number), this);
    restoreGeometry();

    registerSceneTypes();
    sceneWidget->setSource(sceneSource());
    if (sceneWidget->status() != QQuickView::Ready || !sceneWidget->rootObject()) {
        qWarning("Indicator %d: the scene %s did not load", number + 1,
                 qPrintable(sceneSource().toString()));
        for (const QQmlError &e : sceneWidget->errors())
            qWarning("Indicator %d: %s", number + 1, qPrintable(e.toString()));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sceneHost);
    setLayout(layout);

    model = new IndicatorModel(this);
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
    connect(model, &IndicatorModel::transGaugeChanged, this, &Indicator::changedTransGauge);
    // Optional: a scene without it records nothing the window must refuse.
    if (root && root->metaObject()->indexOfSignal("sigRecordRefused()") >= 0)
        connectScene(root, "sigRecordRefused()", "recordRefused()");
    process = new ProcessLink(
        SceneBinding::find(root, "processView", number, true),
        qobject_cast<ProcessData *>(SceneBinding::find(root, "processData", number, true)),
        Journal::instance(), this);
    connect(process, &ProcessLink::reportAsked, this, &Indicator::saveProcessReport);
    keeper = new MeasurementKeeper(number, model, root, Journal::instance(), this);
    AutoSaveBook::setJournal(Journal::instance());
    SceneBinding::setValue(root, "recentModel",
                           QVariant::fromValue<QObject *>(new RecentMeasurements(keeper, 5, this)));
    keeper->setProcessSettings([this] { return process->table(); });
    process->followRun(keeper);
    connectScene(root, "sigMeasurementTaken(QVariant)", "measurementTaken(QVariant)", keeper);
    if (root && root->metaObject()->indexOfSignal("sigCharacteristicEntered(QString)") >= 0)
        connect(root, SIGNAL(sigCharacteristicEntered(QString)), this,
                SLOT(setCharacteristic(QString)));
    connectScene(root, "sigTableCleared(int)", "tableCleared(int)", keeper);
    // A study this window had going when the program ended goes on.
    study = new GaugeStudyModel(Journal::instance(), number, this);
    study->restore();
    if (root && root->metaObject()->indexOfProperty("studyModel") >= 0) {
        SceneBinding::setValue(root, "studyModel", QVariant::fromValue<QObject *>(study));
        connectScene(root, "sigStudySave()", "saveStudy()");
        connectScene(root, "sigStudyClose()", "closeStudy()");
        connectScene(root, "sigStudyPdf()", "saveStudyPdf()");
    }
    if (mainWindow) {
        connect(mainWindow, &DetectRegistry::sigFindDetect, this, &Indicator::setComboListDetect);
        // By name, so that this subsystem needs no header of the main window.
        if (mainWindow->metaObject()->indexOfSlot("deleteIndicator(int)") >= 0)
            connect(this, SIGNAL(sigCloseIndicator(int)), mainWindow, SLOT(deleteIndicator(int)));
    }

    // The menu's pages go when it closes; what they took is handed back once their deferred
    // deletion has run.
    if (auto *menu = qobject_cast<QQuickItem *>(SceneBinding::find(root, "itMenu", number, true))) {
        connect(menu, &QQuickItem::visibleChanged, this, [menu] {
            if (!menu->isVisible())
                QTimer::singleShot(500, &SceneEngine::releaseUnused);
        });
    }
    setComboListDetect();
    // On the program's shared ticks: the sensors' reads, the results and the watchdogs of
    // every window come at the same wake-ups.
    PollTick::every(kResultIntervalMs)->join(this, [this] { updateResult(); });
    PollTick::every(kWatchDogIntervalMs)->join(this, [this] { watchDogControl(); });

    loadIndicatorSettings();
    saver->pendingTables.clear();
    // A window sharing this auto-save file keeps this one's sheets when it writes first (once
    // the whole run is back: a big one comes in slices while the window shows).
    connect(keeper, &MeasurementKeeper::restoreFinished, this, [this] {
        if (SceneBinding::flag(automaticSave, "checked") && !keeper->runRows().isEmpty())
            AutoSaveBook::setRun(saver->autoSaveFile, this->number, formulaName, keeper);
    });
    keeper->restore();

    if (detect) {
        setName(QStringLiteral("Индикатор"));
        detect2 = nullptr;
        detect1 = detect;
        bound[0].serial = detect->SerialNumber();
        bound[0].name = detect->UserName();
        bound[1].serial = 0;
        setComboListDetect();
    }
    if (detect1 || detect2)
        setFormula();
    updateNoLink();

    installKeys();
    setMinimumSize(374, 458);
    show();
}

Indicator::~Indicator()
{
    // An auto-save being written finishes first: it reads nothing of this window.
    if (autoSaveThread)
        autoSaveThread->wait();
    PollTick::every(kResultIntervalMs)->leave(this);
    PollTick::every(kWatchDogIntervalMs)->leave(this);
    // While the scene still gives the tables' headers.
    AutoSaveBook::release(keeper);
    // The scene goes before the engine it lives in is let go.
    delete sceneHost;
    sceneHost = nullptr;
    sceneWidget = nullptr;
    SceneEngine::release();
}

void Indicator::findSceneObjects()
{
    root = sceneWidget->rootObject();
    if (!root)
        return;
    SceneBinding::attach(root, model, number);
    auto find = [this](const char *name) { return SceneBinding::find(root, name, number); };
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
    statChart = SceneBinding::find(root, "statChart", number, true);
    SceneBinding::setIfDeclared(statChart, "streamExport", true);
    // The same for the measurement table: the window writes it from the scene's model.
    SceneBinding::setIfDeclared(root, "streamSave", true);
}

void Indicator::connectScene(QObject *source, const char *signal, const char *method,
                             QObject *receiver)
{
    if (!source)
        return;
    if (!receiver)
        receiver = this;
    const int s = source->metaObject()->indexOfSignal(signal);
    const int m = receiver->metaObject()->indexOfMethod(method);
    if (s < 0 || m < 0) {
        qWarning("Indicator %d: the scene object \"%s\" has no signal %s", number + 1,
                 qPrintable(source->objectName()), signal);
        return;
    }
    connect(source, source->metaObject()->method(s), receiver, receiver->metaObject()->method(m));
}

QString Indicator::fieldText(QObject *field) const
{
    return SceneBinding::text(field);
}

void Indicator::warn(const QString &title, const QString &text)
{
    // Plain, as every text of a message: nothing in it is markup.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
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
    return ::formulaResult(channelValue(1), channelValue(2), divider, float(model->beforeSet()));
}

float Indicator::formulaResultWith(const TelvoAbstractDetect *source, float reading) const
{
    if (!formulaValid)
        return 0;
    auto channel = [&](int c) {
        const TelvoAbstractDetect *d = c == 2 ? detect2.data() : detect1.data();
        const float v = d == source ? reading : d ? d->Value() : 0.0f;
        return ::channelValue(d != nullptr, v, zeroShifts[c - 1], c == 2 ? factor2 : factor1,
                              c == 2 ? increment2 : increment1, transGauge);
    };
    return ::formulaResult(channel(1), channel(2), divider, float(model->beforeSet()));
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

    // By serial number: names repeat. A channel whose sensor is gone keeps its serial number
    // (its list shows it as lost) until the operator chooses another entry.
    auto lookup = [this](QObject *combo, Binding &b) -> TelvoAbstractDetect * {
        const int index = SceneBinding::currentIndex(combo);
        b.serial = b.listSerials.value(index, 0);
        TelvoAbstractDetect *d =
            b.serial != 0 && mainWindow ? mainWindow->getDetectBySerial(b.serial) : nullptr;
        if (d)
            b.name = d->UserName();
        return d;
    };
    detect1 = lookup(cbListDetect1, bound[0]);
    detect2 = lookup(cbListDetect2, bound[1]);
    rebindButtons();
    // What is published now was formed with the parameters before.
    bound[0].shownOf = bound[1].shownOf = nullptr;

    const QString unit1 = unitOf(detect1);
    const QString unit2 = unitOf(detect2);
    const bool compatible = unit1 == unit2 || unit1.isEmpty() || unit2.isEmpty();
    if (!compatible || !ok) {
        updateNoLink();
        return;
    }

    factor1 = f1.realValue;
    factor2 = f2.realValue;
    increment1 = i1.realValue;
    increment2 = i2.realValue;
    divider = dv.realValue;
    model->setMessUnitDetect(unit1.isEmpty() ? unit2 : unit1);
    formulaValid = true;
    model->setBlDetect1EnableInput(bound[0].serial != 0);
    model->setBlDetect2EnableInput(bound[1].serial != 0);
    updateNoLink();
}

void Indicator::rebindButtons()
{
    for (const QMetaObject::Connection &c : qAsConst(sourceConnections))
        disconnect(c);
    sourceConnections.clear();
    buttonSources.clear();
    // One sensor on both channels still takes one measurement per press.
    for (TelvoAbstractDetect *d : {detect1.data(), detect2.data()}) {
        if (d && !buttonSources.contains(d)) {
            sourceConnections << connect(
                d, &TelvoAbstractDetect::PressedButton, this,
                [this, d](qint64 at, float reading) { sensorPressed(d, at, reading); });
            // A sensor that knows it is lost is refused at once, on the scene's buttons too.
            sourceConnections << connect(d, &TelvoAbstractDetect::ReadyChanged, this,
                                         &Indicator::updateNoLink);
            buttonSources.append(d);
        }
    }
}

// A channel bound to a serial number whose sensor object went away takes the sensor of that
// number again once the list holds one.
void Indicator::rebindFound()
{
    if (!mainWindow)
        return;
    bool changed = false;
    for (int c = 0; c < 2; ++c) {
        QPointer<TelvoAbstractDetect> &d = c == 0 ? detect1 : detect2;
        const int serial = bound[c].serial;
        if (serial == 0 || (d && d->SerialNumber() == serial))
            continue;
        if (TelvoAbstractDetect *found = mainWindow->getDetectBySerial(serial)) {
            d = found;
            bound[c].name = found->UserName();
            changed = true;
            logLine(QStringLiteral("Индикатор %1: канал %2 снова связан с датчиком %3")
                        .arg(number + 1)
                        .arg(c + 1)
                        .arg(serialLabel(found->UserName(), serial)));
        }
    }
    if (changed)
        rebindButtons();
}

// The sensor's own readiness, as the list shows it: its watchdog and its port decide.
bool Indicator::channelLive(int channel) const
{
    TelvoAbstractDetect *d = channel == 2 ? detect2.data() : detect1.data();
    return d && d->IsReady() && d->HasReading();
}

bool Indicator::channelShown(int channel) const
{
    TelvoAbstractDetect *d = channel == 2 ? detect2.data() : detect1.data();
    return d && bound[channel == 2 ? 1 : 0].shownOf == d;
}

bool Indicator::ChannelLost() const
{
    return (bound[0].serial != 0 && !channelLive(1)) || (bound[1].serial != 0 && !channelLive(2));
}

QString Indicator::refusal(bool fromReadings) const
{
    if (bound[0].serial == 0 && bound[1].serial == 0)
        return unboundText;
    if (!formulaValid)
        return rejectedText;
    QStringList lost, silent;
    for (int channel : {1, 2}) {
        if (bound[channel - 1].serial == 0)
            continue;
        TelvoAbstractDetect *d = channel == 2 ? detect2.data() : detect1.data();
        const QString label = channelLabel(channel);
        if (!d || !d->IsReady()) {
            if (!lost.contains(label))
                lost << label;
        } else if (!d->HasReading() || (!fromReadings && !channelShown(channel))) {
            if (!silent.contains(label))
                silent << label;
        }
    }
    if (!lost.isEmpty())
        return (lost.size() == 1 ? QStringLiteral("нет связи с датчиком ")
                                 : QStringLiteral("нет связи с датчиками ")) +
               lost.join(QStringLiteral(", "));
    if (!silent.isEmpty())
        return (silent.size() == 1 ? QStringLiteral("нет показаний датчика ")
                                   : QStringLiteral("нет показаний датчиков ")) +
               silent.join(QStringLiteral(", "));
    return QString();
}

QString Indicator::channelLabel(int channel) const
{
    const int c = channel == 2 ? 1 : 0;
    const TelvoAbstractDetect *d = c == 0 ? detect1.data() : detect2.data();
    return serialLabel(d ? d->UserName() : bound[c].name, bound[c].serial);
}

void Indicator::updateNoLink()
{
    const QString refused = refusal(false);
    if (refused != refusalState) {
        refusalState = refused;
        model->setRefusalText(refused);
        // A new state is told of again; the line of one that is over goes.
        refusalToldOf.clear();
        if (!refusalStatus.isEmpty() && model->statusText() == refusalStatus && keeper)
            keeper->showStatus(QString());
        refusalStatus.clear();
    }
    // The digits show a lost or silent channel instead of a value, as the sensors have it
    // (not the result's few milliseconds until it holds a new formula or reading); no sensor
    // chosen at all leaves them as they are.
    const QString sensors = refused.isEmpty() ? refused : refusal(true);
    const QString text = sensors == unboundText || sensors == rejectedText ? QString() : sensors;
    if (text == noLinkText)
        return;
    const bool wasLost = noLinkText.startsWith(QStringLiteral("нет связи"));
    noLinkText = text;
    model->setNoLinkText(text);
    // The log tells of losses; a channel only waiting for its first reading (every start,
    // every choice of a sensor) is no event.
    const bool lost = text.startsWith(QStringLiteral("нет связи"));
    if (Logger *log = Logger::instance()) {
        const QString subject = QStringLiteral("indicator link %1").arg(number);
        const QString who = QStringLiteral("Индикатор %1: ").arg(number + 1);
        if (lost)
            log->writeState(subject, who + text);
        else if (text.isEmpty() || wasLost)
            log->endState(subject, who + QStringLiteral("связь с датчиками есть"));
    }
}

void Indicator::recordRefused()
{
    // The scene refused on what it was last told, which may have ended just now.
    const QString now = refusal(false);
    refuse(now.isEmpty() ? refusalState : now);
}

void Indicator::refuse(const QString &reason)
{
    updateNoLink();
    const QString why = reason.isEmpty() ? QStringLiteral("нет связи с датчиком") : reason;
    const QString line = QStringLiteral("Индикатор %1: измерение не записано, ").arg(number + 1);
    if (why != refusalState) {
        // Over already: said in the log only.
        logLine(line + why);
        return;
    }
    // On every refusal, unless the line warns that the journal is not kept: that stays.
    const QString status = refusedPrefix + why;
    if (keeper && (!model->statusWarning() || model->statusText() == refusalStatus)) {
        keeper->showStatus(status, true);
        refusalStatus = status;
    }
    if (refusalToldOf == why)
        return;
    refusalToldOf = why;
    logLine(line + why);
    // Once per state and without blocking: a pedal may keep pressing meanwhile.
    if (refusalBox)
        return;
    QString until;
    if (why == unboundText)
        until = QStringLiteral("Измерения не записываются, пока для индикатора не выбран датчик.");
    else if (why == rejectedText)
        until = QStringLiteral("Измерения не записываются, пока формула не исправлена.");
    else if (why.startsWith(QStringLiteral("нет показаний")))
        until = QStringLiteral("Измерения не записываются, пока датчик не передаст показания.");
    else
        until = QStringLiteral("Измерения не записываются, пока связь не восстановится.");
    refusalBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("Измерение не записано"),
                                 why.left(1).toUpper() + why.mid(1) + QStringLiteral(".\n") + until,
                                 QMessageBox::Ok, this);
    refusalBox->setTextFormat(Qt::PlainText); // it names the sensor
    refusalBox->setAttribute(Qt::WA_DeleteOnClose);
    refusalBox->setWindowModality(Qt::NonModal);
    refusalBox->show();
}

void Indicator::setComboListDetect()
{
    rebindFound();
    QStringList names;
    QList<int> serials;
    if (mainWindow) {
        names = mainWindow->getDetectNames();
        serials = mainWindow->getDetectSerials();
    }
    while (serials.size() < names.size())
        serials << 0;
    // Sensors of one name are told apart by their serial numbers.
    QStringList labels;
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const bool ambiguous = name.isEmpty() || names.count(name) > 1;
        labels << (ambiguous && serials.at(i) != 0 ? serialLabel(name, serials.at(i)) : name);
    }
    for (int c = 0; c < 2; ++c) {
        Binding &b = bound[c];
        QStringList list{noDetect};
        list << labels;
        b.listSerials = QList<int>{0} + serials.mid(0, names.size());
        int index = 0;
        if (b.serial != 0) {
            index = b.listSerials.indexOf(b.serial);
            if (index < 0) {
                // Kept in the list so that leaving the formula page keeps the binding.
                list << channelLabel(c + 1) + QStringLiteral(" — нет связи");
                b.listSerials << b.serial;
                index = list.size() - 1;
            }
        }
        QObject *combo = c == 0 ? cbListDetect1 : cbListDetect2;
        SceneBinding::setChoices(combo, list, index);
    }
    model->setBlDetect1EnableInput(bound[0].serial != 0);
    model->setBlDetect2EnableInput(bound[1].serial != 0);
}

void Indicator::updateResult()
{
    // What the result now published holds: a channel whose sensor has brought no reading
    // since it was (re)connected contributes a number nobody measured.
    bool changed = false;
    bool allShown = true;
    for (int c = 0; c < 2; ++c) {
        TelvoAbstractDetect *d = c == 0 ? detect1.data() : detect2.data();
        TelvoAbstractDetect *shown = formulaValid && d && d->HasReading() ? d : nullptr;
        changed |= bound[c].shownOf != shown;
        bound[c].shownOf = shown;
        allShown &= bound[c].serial == 0 || shown != nullptr;
    }
    // The mean starts again with the first result that holds every channel's reading.
    if (changed || !allShown)
        average.clear();
    model->setMessReal(average.push(formulaResult()));
    updateEnableSetZero();
    // The first result with a reading may be recorded at once, not a watchdog tick later.
    if (changed)
        updateNoLink();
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
    model->setEnableSetZero(enable);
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
        SceneBinding::setText(tfPeriod, QString::number(period));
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
        model->setHighLimit(hiOk ? hi.typedValue : double(d.upper));
        model->setLowLimit(loOk ? lo.typedValue : double(d.lower));
    }
    const QString title = QStringLiteral("Значения предельных отклонений");
    if (d.equal)
        warn(title, QStringLiteral("Предельные отклонения\n не должны иметь одинаковые значения"));
    if (d.reversed)
        warn(title, QStringLiteral("Верхнее предельное отклонение\n не может быть меньше\n "
                                   "нижнего предельного отклонения"));

    pr = parseInputField(fieldText(tfPriemka), InputFormat::SignedDecimal, 7);
    if (pr.error.isEmpty() && pr.realValue >= 0) {
        model->setPriemka(pr.typedValue);
    } else {
        warn(QStringLiteral("Приемочная граница"),
             pr.error + QStringLiteral("\nЗначение должно быть не меньше 0."));
        SceneBinding::setText(tfPriemka, decimalText(model->priemka(), 7));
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
    model->setUnitPoint(v.realValue == 0.0f ? 1.0 : v.typedValue);
    model->setAccurDivision(divisionDecimals(f));
}

void Indicator::setZeroShifts()
{
    const bool zero = model->setZero();
    zeroShifts[0] = zero && detect1 ? detect1->Value() : 0.0f;
    zeroShifts[1] = zero && detect2 ? detect2->Value() : 0.0f;
}

void Indicator::watchDogControl()
{
    // An unbound (or lost) channel shows no over-range state; a lost one keeps its lamp,
    // frozen.
    if (detect1) {
        const float v = detect1->Value();
        model->setBlOverRange1(v > float(detect1->RangeMax()) || v < float(detect1->RangeMin()));
        model->setBlDetect1WorkInput(detect1->IsReady());
    } else {
        model->setBlOverRange1(false);
        model->setBlDetect1EnableInput(bound[0].serial != 0);
        if (bound[0].serial != 0)
            model->setBlDetect1WorkInput(false);
    }
    if (detect2) {
        const float v = detect2->Value();
        model->setBlOverRange2(v > float(detect2->RangeMax()) || v < float(detect2->RangeMin()));
        model->setBlDetect2WorkInput(detect2->IsReady());
    } else {
        model->setBlOverRange2(false);
        model->setBlDetect2EnableInput(bound[1].serial != 0);
        if (bound[1].serial != 0)
            model->setBlDetect2WorkInput(false);
    }
    updateNoLink();
}

void Indicator::changedTransGauge()
{
    transGauge = model->transGauge();
}

void Indicator::setCharacteristic(const QString &text)
{
    keeper->setCharacteristic(text);
    model->setCharacteristic(keeper->characteristic());
    // Written with the other settings when the window closes.
}

void Indicator::RunButtonRelease()
{
    const QString why = refusal(false);
    if (!why.isEmpty()) {
        refuse(why);
        return;
    }
    // Queued: the measurement is taken after the caller's signal has been delivered.
    if (root)
        QMetaObject::invokeMethod(root, "releaseData", Qt::QueuedConnection);
}

// The driver calls in while it handles the frame that carried the press: the result is
// formed now, from that frame's reading, and recorded with the driver's time, whenever the
// scene gets to it (frames that queued while the window was busy come in a burst).
void Indicator::sensorPressed(TelvoAbstractDetect *source, qint64 pressedAtMs, float reading)
{
    // Told as the scene's buttons tell it (that covers this case too).
    if (!refusal(true).isEmpty()) {
        refuse(refusal(false));
        return;
    }
    if (!root)
        return;
    const double value = average.with(formulaResultWith(source, reading));
    if (root->metaObject()->indexOfMethod("releaseDataAt(QVariant,QVariant)") < 0) {
        QMetaObject::invokeMethod(root, "releaseData", Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(root, "releaseDataAt", Qt::QueuedConnection,
                              Q_ARG(QVariant, QDateTime::fromMSecsSinceEpoch(pressedAtMs)),
                              Q_ARG(QVariant, value));
}

// Space and Enter (a keyboard foot switch sends them) are "Data"; they do nothing while the
// menu or the range mode hides that button. A text field being typed in keeps its keys: the
// scene takes the shortcut-override event first.
void Indicator::installKeys()
{
    for (const QKeySequence &key :
         {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &Indicator::takeMeasurement);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
            &Indicator::saveMeas);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &Indicator::showHelp);
}

void Indicator::takeMeasurement()
{
    if (!root)
        return;
    if (QObject *data = SceneBinding::find(root, "btData", number, true)) {
        if (!SceneBinding::flag(data, "visible"))
            return;
    }
    const QString why = refusal(false);
    if (!why.isEmpty()) {
        refuse(why);
        return;
    }
    // First: a press in every indicator opens the part record this window's row joins.
    emit sigDataPressed();
    QMetaObject::invokeMethod(root, "releaseData");
}

void Indicator::showHelp()
{
    if (HelpOpener::open())
        return;
    // Told in the window, not only on a terminal nobody watches; not modal, the station runs on.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Помощь"),
                                HelpOpener::failureText(), QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Indicator::saveStudy()
{
    if (!study || !study->active())
        return;
    const QString xlsx = QStringLiteral("Книга Excel (*.xlsx)");
    const QString csv = QStringLiteral("Замеры исследования CSV (*.csv)");
    QtResultDialogs dialogs;
    QString filter;
    const QString path = dialogs.saveFileName(this, {xlsx, csv}, QStringLiteral("xlsx"), &filter);
    if (path.isEmpty())
        return;
    const bool asCsv = filter == csv || path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    if (asCsv) {
        if (!study->exportCsv(path))
            warn(QStringLiteral("Исследование"), study->lastError());
        return;
    }
    // The study's sheet goes into the window's workbook, beside its table.
    saveTable(path);
}

std::function<int(lxw_workbook *)> Indicator::studySheets() const
{
    if (!study || !study->active())
        return ExtraSheets();
    const StudyRecord record = study->record();
    const QVector<double> values = study->values();
    return [record, values](lxw_workbook *book) { return addStudySheet(book, record, values); };
}

void Indicator::saveStudyPdf()
{
    if (!study || !study->active())
        return;
    QtResultDialogs dialogs;
    const QString path = dialogs.saveFileName(this, {QStringLiteral("Документ PDF (*.pdf)")},
                                              QStringLiteral("pdf"), nullptr);
    if (!path.isEmpty() && !study->savePdf(path))
        warn(QStringLiteral("Исследование"), study->lastError());
}

void Indicator::closeStudy()
{
    if (!study || !study->active())
        return;
    if (!study->complete() &&
        QMessageBox::question(this, QStringLiteral("Исследование"),
                              QStringLiteral("Не все замеры сделаны. Завершить исследование?")) !=
            QMessageBox::Yes)
        return;
    study->close();
}

void Indicator::sendWmAppMessage()
{
    if (!root)
        return;
    // The value as its digits showed it, and its thousandths from those digits.
    const int accuracy = model->accuracy();
    const double sent = model->sendData();
    PostMessageSender::instance(mainWindow)
        ->postMeasurement(0, number + 1, shownValue(sent, accuracy), accuracy);
}

void Indicator::setName(const QString &name)
{
    formulaName = name;
    setWindowTitle(formulaName + QStringLiteral(" : ") + QString::number(number + 1));
    SceneBinding::setText(tfName, name);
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
    // While a study runs the readings are its own: saving saves the study.
    if (study && study->active()) {
        saveStudy();
        return;
    }
    saveTable(QString());
}

void Indicator::saveTable(const QString &fileName)
{
    // The whole table is saved, also what is still coming back from the journal.
    keeper->finishRestore();
    // The rows of the table now; more may come in while the dialog is open.
    const QList<qint64> written = keeper->tableIds();
    QAbstractItemModel *measData = SceneBinding::table(root);
    ResultSaver::Outcome outcome;
    measDialogOpen = true;
    saver->extraSheets = studySheets();
    if (measData && SceneBinding::flag(root, "streamSave")) {
        // Written from the scene's model a piece at a time, not as one text.
        auto rows = std::make_shared<ModelMeasRows>(measData, written.size());
        rows->traceFrom(keeper->runRows());
        const bool range = model->deviationMode();
        // The process sheets show the run, as the view does.
        const ProcessTable table = process->table();
        MeasTableSource text(keeper->tableHeader(range), rows, range, model->accuracy());
        outcome = saver->saveMeas(text, table, fileName);
    } else {
        outcome = saver->saveMeas(SceneBinding::value(root, "textcsv").toString(),
                                  process->table(), fileName);
    }
    saver->extraSheets = ExtraSheets();
    measDialogOpen = false;
    // Cancelled or not written: the table stays as it is.
    if (outcome == ResultSaver::Outcome::Written) {
        keeper->markSaved(written);
        QMetaObject::invokeMethod(root, "removeFirstRows", Q_ARG(QVariant, written.size()));
        // A saved table is a finished one; what was taken meanwhile begins the next.
        keeper->startNewRun(keeper->tableIds());
    }
    if (autoSaveWaiting) {
        autoSaveWaiting = false;
        autoSaveToXLSX();
    }
}

void Indicator::autoSaveToXLSX()
{
    if (!root)
        return;
    if (measDialogOpen) {
        autoSaveWaiting = true;
        return;
    }
    if (autoSaveThread) {
        autoSaveAgain = true;
        return;
    }
    // A journal file that went meanwhile is replaced first, with this window's rows in it.
    keeper->checkJournal();
    keeper->finishRestore();
    // The whole run goes into the workbook every time, so it never loses a row it held;
    // the table then keeps only what came after.
    const int written = keeper->tableCount();
    const QString file = saver->autoSaveFile;
    AutoSaveBook::setRun(file, number, formulaName, keeper);
    QStringList titles;
    std::vector<std::unique_ptr<TableSource>> tables;
    QList<ProcessTable> process;
    QList<qint64> fromJournal;
    // The runs of windows not open are read back from the journal; when it cannot be read,
    // the workbook waits rather than lose them.
    if (!AutoSaveBook::sheets(file, &titles, &tables, &process, &fromJournal))
        return;
    // A study running in this window has its sheet in the workbook too.
    const ExtraSheets studySheet = studySheets();
    // A big run is written by a worker thread when the workbook is this window's alone.
    if (written >= kBackgroundSaveRows && titles.size() == keeper->closedTables().size() + 1 &&
        process.size() <= 1 && fromJournal.isEmpty() && !studySheet &&
        autoSaveInBackground(file, titles))
        return;
    saver->extraSheets = studySheet;
    const bool saved = saver->saveSheetsToXLS(file, titles, tables, process);
    saver->extraSheets = ExtraSheets();
    if (!saved) {
        showAutoSaveOutcome(file, false, saver->lastError());
        return; // the rows stay in the table and are written by the next auto-save
    }
    showAutoSaveOutcome(file, true, QString());
    keeper->autoSaved();
    AutoSaveBook::written(file, fromJournal);
    QMetaObject::invokeMethod(root, "removeFirstRows", Q_ARG(QVariant, written));
}

// A failed auto-save is told on the window's status line, where the operator looks, and stays
// there until one succeeds: the log alone is read by nobody at the station.
void Indicator::showAutoSaveOutcome(const QString &file, bool ok, const QString &error)
{
    if (!ok) {
        autoSaveFailureText = QStringLiteral("Автосохранение в %1 не удалось: %2")
                                  .arg(QDir::toNativeSeparators(file),
                                       error.isEmpty() ? QStringLiteral("unknown error") : error);
        keeper->showStatus(autoSaveFailureText, true);
        return;
    }
    if (autoSaveFailureText.isEmpty())
        return;
    // Another warning may have taken the line meanwhile; it stays.
    if (model->statusText() == autoSaveFailureText)
        keeper->showStatus(QStringLiteral("Автосохранение снова работает: %1")
                               .arg(QDir::toNativeSeparators(file)));
    autoSaveFailureText.clear();
}

bool Indicator::autoSaveInBackground(const QString &file, const QStringList &titles)
{
    MeasurementKeeper::BookSnapshot snapshot;
    if (!keeper->bookSnapshot(&snapshot))
        return false;
    struct Outcome {
        bool ok = false;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The worker has copies only: the run is read again from the journal file by a
    // connection of its own, and the window may go while it writes.
    QThread *thread = QThread::create([outcome, file, titles, snapshot] {
        QList<JournalRow> rows;
        if (!Journal::readRun(snapshot.journalPath, snapshot.indicator, snapshot.run, snapshot.upTo,
                              &rows, &outcome->error))
            return;
        std::vector<std::unique_ptr<TableSource>> own;
        QList<TableSource *> tables;
        for (const QString &text : snapshot.closedTables) {
            own.emplace_back(new TextTableSource(text));
            tables << own.back().get();
        }
        const auto runRows = std::make_shared<RunMeasRows>(rows);
        own.emplace_back(
            new MeasTableSource(snapshot.header, runRows, snapshot.rangeMode, snapshot.accuracy));
        tables << own.back().get();
        QList<ProcessTable> process;
        if (!rows.isEmpty()) {
            process << snapshot.process;
            process.last().source = runRows;
        }
        outcome->ok = ResultSaver::writeXlsx(file, titles, tables, process, &outcome->error);
    });
    autoSaveThread = thread;
    const qint64 upTo = snapshot.upTo;
    const int generation = snapshot.generation;
    connect(thread, &QThread::finished, this, [this, outcome, file, upTo, generation] {
        autoSaveThread = nullptr;
        saver->reportSave(file, outcome->ok, outcome->error);
        showAutoSaveOutcome(file, outcome->ok, outcome->error);
        // Rows taken meanwhile stay in the table for the next auto-save.
        if (outcome->ok && keeper->autoSavedUpTo(upTo, generation))
            AutoSaveBook::written(file, {});
        if (autoSaveAgain) {
            autoSaveAgain = false;
            QTimer::singleShot(0, this, &Indicator::autoSaveToXLSX);
        }
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
    return true;
}

void Indicator::selectAutoSaveFile()
{
    const QString before = saver->autoSaveFile;
    saver->selectAutoSaveFile();
    if (saver->autoSaveFile == before)
        return;
    AutoSaveBook::forget(before, number);
    keeper->forgetBook();
}

// A million points as one text would be tens of megabytes: the table is written straight
// from the chart's store where the scene has one, else from the text the scene built.
void Indicator::saveChartToCSV()
{
    saveChart(false);
}

void Indicator::saveChartToXLS()
{
    saveChart(true);
}

void Indicator::saveChart(bool xlsx)
{
    if (!statChart)
        return;
    auto *store =
        qobject_cast<ChartStore *>(SceneBinding::find(statChart, "lmDataChart", number, true));
    QVariant header;
    if (store && SceneBinding::flag(statChart, "streamExport") &&
        QMetaObject::invokeMethod(statChart, "tableHeader", Q_RETURN_ARG(QVariant, header))) {
        ChartTableSource table(header.toString(), store,
                               SceneBinding::value(statChart, "accuracy").toInt());
        xlsx ? saver->saveChartToXLS(table) : saver->saveChartToCSV(table);
        return;
    }
    const QString text = SceneBinding::value(statChart, "textcsv").toString();
    xlsx ? saver->saveChartToXLS(text) : saver->saveChartToCSV(text);
    SceneBinding::setValue(statChart, "textcsv", QString());
}

void Indicator::printChart()
{
    // The scene's next frame, rendered for it: what the window shows, on any platform (a
    // window's own grab needs a backing store that hands back its picture).
    auto *scene = qobject_cast<QQuickItem *>(sceneWidget->rootObject());
    const QSharedPointer<QQuickItemGrabResult> grab = scene ? scene->grabToImage() : nullptr;
    if (!grab)
        return;
    connect(grab.data(), &QQuickItemGrabResult::ready, this,
            [this, grab] { saver->printChart(grab->image()); });
}

void Indicator::saveProcessReport()
{
    const QList<JournalRow> &run = keeper ? keeper->runRows() : QList<JournalRow>();
    ProcessData *data = process->processData();
    const QString title = processReportTitle(number, formulaName, data && data->rangeMode(),
                                             SceneBinding::value(data, "unit").toString(),
                                             run.isEmpty() ? QDateTime() : run.first().takenAt,
                                             run.isEmpty() ? QDateTime() : run.last().takenAt);
    if (!data)
        return;
    saver->saveProcessReport([data, &title](const QString &path, QString *error) {
        return writeProcessPdf(data, title, path, error);
    });
}

void Indicator::resizeEvent(QResizeEvent *event)
{
    SceneBinding::setValue(root, "scaleX", double(width()));
    SceneBinding::setValue(root, "scaleY", double(height()));
    event->accept();
}

void Indicator::closeEvent(QCloseEvent *event)
{
    if (!closing && !keeper->mayClose(this)) {
        event->ignore();
        return;
    }
    event->accept();
    if (closing)
        return;
    closing = true;
    PollTick::every(kWatchDogIntervalMs)->leave(this);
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
    PollTick::every(kWatchDogIntervalMs)->leave(this);
    emit sigCloseMyIndicator();
    saveIndicatorSettings();
    deleteLater();
}
