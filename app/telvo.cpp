#include "telvo.h"

#include "partscanner.h"
#include "traceability.h"
#include "tracedialog.h"

#include <QQmlContext>

#include "journal.h"

#include "aboutdialog.h"
#include "detectfactory.h"
#include "detectwatcher.h"
#include "devprobe.h"
#include "helpopener.h"
#include "indicator.h"
#include "journal.h"
#include "logger.h"
#include "measurementkeeper.h"
#include "polltick.h"
#include "sceneengine.h"
#include "searchprogress.h"
#include "stationnetwork.h"
#include "telvoabstractdetect.h"
#include "telvomodel.h"
#include "telvoscene.h"
#include "telvosettings.h"
#include "windowgeometry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QResizeEvent>
#include <QSGRendererInterface>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// The scenes and images live in object libraries that reach us inside a static archive;
// naming their initialisers pulls them into every program that has a main window.
static void initTelvoResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(telvo_resources);
}

namespace
{
const QString kSceneUrl = QStringLiteral("qrc:/telvo.qml");
QString g_sceneBackend;

void logLine(const QString &text)
{
    if (Logger *log = Logger::instance())
        log->writeLine(text);
}

// True when an OpenGL context can be made current and is not a software rasteriser.
bool hardwareOpenGl()
{
    QOpenGLContext context;
    if (!context.create())
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return false;
    const auto *raw = context.functions()->glGetString(GL_RENDERER);
    const QString renderer = QString::fromLatin1(reinterpret_cast<const char *>(raw)).toLower();
    context.doneCurrent();
    if (renderer.isEmpty())
        return false;
    for (const char *soft : {"llvmpipe", "softpipe", "swrast", "software"}) {
        if (renderer.contains(QLatin1String(soft)))
            return false;
    }
    return true;
}

QString currentSceneBackend()
{
    if (!g_sceneBackend.isEmpty())
        return g_sceneBackend;
    QString name = QQuickWindow::sceneGraphBackend();
    if (name.isEmpty())
        name = qEnvironmentVariable("QT_QUICK_BACKEND");
    return name.startsWith(QLatin1String("software")) ? QStringLiteral("software")
                                                      : QStringLiteral("opengl");
}
} // namespace

QString Telvo::chooseSceneBackend()
{
    // A plain read of the file: nothing is written here (a refused second instance and the
    // first instance's file must stay as they are).
    const QSettings ini(QStringLiteral("telvo.ini"), QSettings::IniFormat);
    const QString wanted = ini.value(TelvoSettings::keyName(TelvoSettings::SceneBackend),
                                     TelvoSettings::defaultValue(TelvoSettings::SceneBackend))
                               .toString()
                               .trimmed()
                               .toLower();
    QString chosen;
    if (wanted == QLatin1String("software") || wanted == QLatin1String("opengl")) {
        chosen = wanted;
    } else {
        const QString env = qEnvironmentVariable("QT_QUICK_BACKEND");
        if (!env.isEmpty()) {
            // The framework's own switch wins in automatic mode.
            g_sceneBackend = env.startsWith(QLatin1String("software")) ? QStringLiteral("software")
                                                                       : QStringLiteral("opengl");
            return g_sceneBackend;
        }
        chosen = hardwareOpenGl() ? QStringLiteral("opengl") : QStringLiteral("software");
    }
    QQuickWindow::setSceneGraphBackend(chosen == QLatin1String("software")
                                           ? QSGRendererInterface::Software
                                           : QSGRendererInterface::OpenGL);
    g_sceneBackend = chosen;
    return chosen;
}

Telvo::Telvo(QWidget *parent) : DetectRegistry(parent)
{
    initTelvoResources();

    // The indicator windows' engine: their first scene then finds the controls and style
    // already loaded.
    quickWidget = new QQuickWidget(SceneEngine::acquire(), nullptr);
    progressTimer = new QTimer(this);

    Logger::instance(this);
    logLine(QStringLiteral("Графика: ") + currentSceneBackend());

    firstSearch = true;
    TelvoSettings *settings = TelvoSettings::instance(this);
    // Opened before any window measures; old rows a file holds go if the station says so, and
    // while the station publishes (or did), only rows the broker has too.
    Journal *journal = Journal::instance();
    const int days = settings->value(TelvoSettings::JournalDays).toInt();
    if (days > 0)
        journal->prune(days, settings->value(TelvoSettings::MqttEnable).toBool() ||
                                 journal->hasPublished());
    // Held rows are written and a journal file deleted under the program is noticed on the
    // shared clock.
    PollTick::every(kJournalWatchMs)->join(this, [] { Journal::instance()->watch(); });
    setGeometry(usableWindowGeometry(
        QRect(settings->value(TelvoSettings::X).toInt(), settings->value(TelvoSettings::Y).toInt(),
              settings->value(TelvoSettings::Width).toInt(),
              settings->value(TelvoSettings::Height).toInt()),
        QRect(TelvoSettings::defaultValue(TelvoSettings::X).toInt(),
              TelvoSettings::defaultValue(TelvoSettings::Y).toInt(),
              TelvoSettings::defaultValue(TelvoSettings::Width).toInt(),
              TelvoSettings::defaultValue(TelvoSettings::Height).toInt())));
    const QStringList numbers = settings->value(TelvoSettings::Indicators).toStringList();
    for (const QString &number : numbers)
        indicatorNumbers.insert(number.trimmed().toInt());

    setMinimumSize(320, 480);
    setWindowTitle(
        QStringLiteral("ТЕЛВО  v.%1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionPatch));

    quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // The station's operator, order and part, for the scene to show.
    quickWidget->rootContext()->setContextProperty(QStringLiteral("trace"),
                                                   Traceability::instance());
    model = new TelvoModel(this);
    progress = new SearchProgress(this);
    connect(progress, &SearchProgress::stopRequested, this,
            [this] { DetectFactory::instance(this)->stopSearch(); });
    quickWidget->rootContext()->setContextProperty(QStringLiteral("search"), progress);
    quickWidget->setSource(QUrl(kSceneUrl));
    if (quickWidget->status() != QQuickWidget::Ready) {
        const auto errors = quickWidget->errors();
        for (const QQmlError &error : errors)
            qWarning("Telvo: %s", qPrintable(error.toString()));
        qWarning("Telvo: the scene %s did not load", qPrintable(kSceneUrl));
        logLine(QStringLiteral("Сцена не загружена: ") + kSceneUrl);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(quickWidget);

    findSceneObjects();
    connectScene();

    startTimer = new QTimer(this);
    startTimer->setSingleShot(true);
    startTimer->setInterval(500);
    connect(startTimer, &QTimer::timeout, this, &Telvo::findDetect);
    progressTimer->setInterval(100);
    connect(progressTimer, &QTimer::timeout, this, &Telvo::indicateFindCOMDetect);
    watcher = new DetectWatcher([this] { return detects; }, this);
    connect(watcher, &DetectWatcher::detectsFound, this, &Telvo::addFoundDetects);
    startTimer->start();
    net = new StationNetwork(this, Journal::instance());

    // F5 searches as the button does, and like the button not while a search runs.
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this, [this] {
        if (model->findEnabled())
            findDetect();
    });
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &Telvo::showHelp);

    scanner = new PartScanner(Traceability::instance(), this);
    scanner->watch(this);
    if (Traceability::instance()->askAtStart())
        QTimer::singleShot(0, this, &Telvo::showTrace);
}

void Telvo::showTrace()
{
    auto *dialog = new TraceDialog(Traceability::instance(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The scene widget goes with the window's children; the engine only on a later turn.
Telvo::~Telvo()
{
    PollTick::every(kStatusIntervalMs)->leave(this);
    PollTick::every(kJournalWatchMs)->leave(this);
    SceneEngine::release();
}

void Telvo::findSceneObjects()
{
    rootItem = quickWidget->rootObject();
    if (!rootItem) {
        qWarning("Telvo: the scene has no root object");
        return;
    }
    TelvoScene::attach(rootItem, model);
}

void Telvo::connectScene()
{
    if (!rootItem)
        return;
    const struct {
        const char *signal;
        const char *slot;
    } links[] = {
        {SIGNAL(sigClickedbtHelp()), SLOT(showHelp())},
        {SIGNAL(sigClickedbtAbout()), SLOT(showAbout())},
        {SIGNAL(sigNewIndicator(QString)), SLOT(createNewIndicator(QString))},
        {SIGNAL(sigSelectDetectToInit(QString)), SLOT(createNewSettings(QString))},
        {SIGNAL(sigFindDetect()), SLOT(findDetect())},
        {SIGNAL(sigClickedTrace()), SLOT(showTrace())},
    };
    for (const auto &link : links) {
        if (!connect(rootItem, link.signal, this, link.slot))
            qWarning("Telvo: scene signal %s not connected", link.signal + 1);
    }
}

TelvoAbstractDetect *Telvo::getDetectBySerial(int serial)
{
    for (TelvoAbstractDetect *detect : qAsConst(detects)) {
        if (detect->SerialNumber() == serial)
            return detect;
    }
    return nullptr;
}

TelvoAbstractDetect *Telvo::getDetectByName(const QString &name)
{
    for (TelvoAbstractDetect *detect : qAsConst(detects)) {
        if (detect->UserName() == name)
            return detect;
    }
    return nullptr;
}

QStringList Telvo::getDetectNames()
{
    QStringList names;
    for (TelvoAbstractDetect *detect : qAsConst(detects))
        names << detect->UserName();
    return names;
}

QList<int> Telvo::getDetectSerials()
{
    QList<int> serials;
    for (TelvoAbstractDetect *detect : qAsConst(detects))
        serials << detect->SerialNumber();
    return serials;
}

void Telvo::findDetect()
{
    // A reconnection or a probe of new ports is under way: the search follows it, once.
    if (DetectFactory::instance(this)->isBusy()) {
        if (!searchQueued) {
            searchQueued = true;
            QTimer::singleShot(250, this, [this] {
                searchQueued = false;
                findDetect();
            });
        }
        return;
    }
    PollTick::every(kStatusIntervalMs)->leave(this);
    model->setFindEnabled(false);
    const bool indicatorWasEnabled = model->indicatorEnabled();
    if (firstSearch)
        model->setIndicatorEnabled(false);
    TelvoScene::clearRows(rootItem);
    model->setSearchText(QStringLiteral("Найдено датчиков: 0"));

    // Sensors that went away are released; the ones still ready keep their places.
    QList<TelvoAbstractDetect *> kept;
    for (TelvoAbstractDetect *detect : qAsConst(detects)) {
        if (detect->IsReady())
            kept << detect;
        else
            detect->Release();
    }
    detects = kept;
    // The kept sensors stay in sight; the new ones join below them as they are found.
    reWriteDetectsToTable();
    QCoreApplication::processEvents();

    DetectFactory *factory = DetectFactory::instance(this);
    QStringList portsInUse;
    for (TelvoAbstractDetect *detect : qAsConst(detects))
        portsInUse << detect->PortName();
    factory->setPortsInUse(portsInUse);
    if (firstSearch) {
        connect(factory, &DetectFactory::readyOfDetects, this, &Telvo::mergeFoundDetects);
        connect(factory, &DetectFactory::detectFound, this, &Telvo::listFoundDetect);
        connect(factory, &DetectFactory::searchStep, progress, &SearchProgress::setStep);
    }
    // Also without any serial port: the wired part then finds nothing and the server search
    // runs, so a station that reaches its sensors only through a server still finds them.
    searchElapsedMs = 0;
    searchTotalMs = factory->searchTimeEstimate();
    model->setSearchText(QStringLiteral("Поиск датчиков"));
    model->setSearchProgress(0);
    progressTimer->start();
    progress->begin();
    factory->findDetects(); // spins the event loop; emits readyOfDetects before it returns
    progress->end();
    watcher->rememberPorts();

    model->setFindEnabled(true);
    model->setSearchText((factory->wasStopped() ? QStringLiteral(" Остановлен. Найдено датчиков: ")
                                                : QStringLiteral(" Найдено датчиков: ")) +
                         QString::number(detects.size()));
    if (firstSearch)
        model->setIndicatorEnabled(indicatorWasEnabled);
    reWriteDetectsToTable();
    for (TelvoAbstractDetect *detect : qAsConst(detects)) {
        connect(detect, &TelvoAbstractDetect::UserNameChanged, this, &Telvo::detectUserNameChanged,
                Qt::UniqueConnection);
    }
    if (firstSearch) {
        reopenIndicators();
        firstSearch = false;
    }
    emit sigFindDetect();
    // On the program's shared tick, at the wake-ups of the sensors' own work.
    PollTick::every(kStatusIntervalMs)->join(this, [this] { changeActiveStatusToTable(); });
}

void Telvo::mergeFoundDetects()
{
    mergeDetects(DetectFactory::instance(this)->getDetects());
}

void Telvo::mergeDetects(const QList<TelvoAbstractDetect *> &found)
{
    for (TelvoAbstractDetect *detect : found) {
        if (detects.contains(detect))
            continue; // listed the moment it was found
        if (getDetectBySerial(detect->SerialNumber()))
            detect->deleteLater(); // already listed: the listed one keeps its place
        else
            detects << detect;
    }
    progressTimer->stop();
    model->setSearchText(QString());
    model->setSearchProgress(1);
}

// A sensor the running search has just identified: listed at once, below those listed before,
// so the rows come in the order the merge at the end keeps. One whose serial number is listed
// already is left to the merge, which drops it.
void Telvo::listFoundDetect(TelvoAbstractDetect *detect)
{
    if (!detect || detects.contains(detect) || getDetectBySerial(detect->SerialNumber()))
        return;
    detects << detect;
    connect(detect, &TelvoAbstractDetect::UserNameChanged, this, &Telvo::detectUserNameChanged,
            Qt::UniqueConnection);
    appendRow(detect);
}

// Sensors the watcher found between searches join the list as a search's would.
void Telvo::addFoundDetects(const QList<TelvoAbstractDetect *> &found)
{
    const int before = detects.size();
    for (TelvoAbstractDetect *detect : found) {
        if (getDetectBySerial(detect->SerialNumber())) {
            detect->Release();
            continue;
        }
        detects << detect;
        connect(detect, &TelvoAbstractDetect::UserNameChanged, this, &Telvo::detectUserNameChanged,
                Qt::UniqueConnection);
    }
    if (detects.size() == before)
        return;
    model->setSearchText(QStringLiteral(" Найдено датчиков: ") + QString::number(detects.size()));
    reWriteDetectsToTable();
    emit sigFindDetect();
}

void Telvo::detectUserNameChanged()
{
    reWriteDetectsToTable();
    emit sigFindDetect();
}

void Telvo::indicateFindCOMDetect()
{
    searchElapsedMs += 100;
    model->setSearchText(QStringLiteral("Поиск датчиков"));
    const float share = searchTotalMs > 0 ? float(searchElapsedMs) / float(searchTotalMs) : 1.0f;
    model->setSearchProgress(share);
}

// A sensor that is not ready (unplugged, silent) is as good as inactive to the operator, whatever
// kind of sensor it is.
QString Telvo::activityText(TelvoAbstractDetect *detect)
{
    const QString own = detect->ActiveText();
    if (!own.isEmpty() || detect->IsReady())
        return own;
    return QStringLiteral("(не активен)");
}

void Telvo::reWriteDetectsToTable()
{
    TelvoScene::clearRows(rootItem);
    shownActivity.clear();
    for (TelvoAbstractDetect *detect : qAsConst(detects))
        appendRow(detect);
}

void Telvo::appendRow(TelvoAbstractDetect *detect)
{
    const QString activity = activityText(detect);
    shownActivity.insert(detect->SerialNumber(), activity);
    TelvoScene::appendRow(rootItem,
                          {QString::number(detect->SerialNumber()), detect->UserName(), activity,
                           detect->TypeName(),
                           detect->ManufactureDate().toString(QStringLiteral("dd.MM.yyyy")),
                           detect->PortName(), detect->ModbusAddressText()});
}

void Telvo::changeActiveStatusToTable()
{
    for (TelvoAbstractDetect *detect : qAsConst(detects)) {
        const bool changed = detect->TakeStatusChanged();
        const QString activity = activityText(detect);
        auto shown = shownActivity.find(detect->SerialNumber());
        if (!changed && shown != shownActivity.end() && shown.value() == activity)
            continue;
        shownActivity.insert(detect->SerialNumber(), activity);
        TelvoScene::setActivity(rootItem, QString::number(detect->SerialNumber()), activity);
    }
}

void Telvo::createNewSettings(QString text)
{
    QCoreApplication::processEvents();
    if (TelvoAbstractDetect *detect = getDetectBySerial(text.toInt()))
        detect->ShowSettings();
}

void Telvo::createNewIndicator(QString text)
{
    QCoreApplication::processEvents();
    const int serial = text.toInt();
    // Guarded: the event processing below may let a search release the sensor.
    QPointer<TelvoAbstractDetect> detect = serial != 0 ? getDetectBySerial(serial) : nullptr;
    if (firstSearch)
        return;
    int number = 0;
    while (number <= 255 && indicatorNumbers.contains(number))
        ++number;
    if (number > 255) {
        // Numbers name the settings files and are stored in this range only.
        logLine(QStringLiteral("Нет свободного номера индикатора"));
        return;
    }
    indicatorNumbers.insert(number);
    createIndicator(number, detect.data());
}

void Telvo::createIndicator(int number, TelvoAbstractDetect *detect)
{
    QPointer<TelvoAbstractDetect> guard(detect);
    QCoreApplication::processEvents();
    auto *indicator = new Indicator(this, number, guard.data());
    cascade(indicator);
    indicators.append(indicator);
    scanner->watch(indicator);
    // An indicator closed by the program's close deletes itself without telling us; the
    // pointer must not outlive it.
    connect(indicator, &QObject::destroyed, this,
            [this, indicator] { indicators.removeAll(indicator); });
    connect(indicator, &Indicator::sigDataPressed, this, &Telvo::recordInAllIndicators);
    connect(this, &Telvo::sigCloseIndicatorWindows, indicator, &Indicator::CloseMyIndicator);
}

// A fresh indicator takes the default place, which is the main window's and every other fresh
// indicator's: it goes beside them, so that none hides another.
void Telvo::cascade(Indicator *indicator)
{
    QList<QPoint> taken{geometry().topLeft()};
    for (const Indicator *other : qAsConst(indicators)) {
        if (other != indicator)
            taken << other->geometry().topLeft();
    }
    const QRect wanted = indicator->geometry();
    const QScreen *screen = QGuiApplication::screenAt(wanted.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QPoint place = cascadedPosition(wanted, taken, area);
    if (place != wanted.topLeft()) {
        // Its place is taken: beside the main window, over the screen's free space, when
        // there is room; else a step off the others.
        QList<QRect> others;
        for (const Indicator *other : qAsConst(indicators)) {
            if (other != indicator)
                others << other->frameGeometry();
        }
        const QPoint beside = besidePosition(indicator->frameGeometry().size(), frameGeometry(),
                                             others, area);
        if (beside.x() >= 0)
            place = beside + (wanted.topLeft() - indicator->frameGeometry().topLeft());
    }
    if (place != wanted.topLeft())
        indicator->setGeometry(QRect(place, wanted.size()));
}

void Telvo::reopenIndicators()
{
    DevProbe::line("mark", "reopen");
    for (int n = 0; n <= 255; ++n) {
        if (indicatorNumbers.contains(n))
            createIndicator(n, nullptr);
    }
    DevProbe::line("mark", "reopened");
}

void Telvo::recordInAllIndicators()
{
    // Read at each press, so the operator's switch in the options dialog acts at once.
    if (!TelvoSettings::instance(this)->value(TelvoSettings::RecordingInAllIndicators).toBool())
        return;
    auto *source = qobject_cast<Indicator *>(sender());
    if (!source)
        return;
    const int pressed = source->Number();
    const QList<Indicator *> targets = indicators;
    // One press, one part: every window's row of it shares the part number and the group.
    QList<int> members;
    for (Indicator *indicator : targets)
        members << indicator->Number();
    Traceability *trace = Traceability::instance();
    trace->openGroup(members);
    for (Indicator *indicator : targets) {
        if (indicator->Number() != pressed)
            indicator->RunButtonRelease();
    }
    // After the windows' queued measurements: a window that took none (refused, range mode)
    // leaves no open group behind for its next single measurement.
    QMetaObject::invokeMethod(trace, "closeGroup", Qt::QueuedConnection);
}

void Telvo::deleteIndicator(int number)
{
    indicatorNumbers.remove(number);
    QList<Indicator *> kept;
    for (Indicator *indicator : qAsConst(indicators)) {
        if (indicator->Number() != number)
            kept << indicator;
    }
    indicators = kept;
}

void Telvo::showAbout()
{
    if (!about) {
        about = new AboutDialog(this, VersionMajor, VersionMinor, VersionPatch);
        connect(about, &AboutDialog::networkSettingsChanged, net, &StationNetwork::applySettings);
    }
    about->show();
    about->raise();
    about->activateWindow();
}

void Telvo::showHelp()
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

void Telvo::resizeEvent(QResizeEvent *event)
{
    TelvoScene::setSize(rootItem, event->size().width(), event->size().height());
    event->accept();
}

void Telvo::saveSettings()
{
    TelvoSettings *settings = TelvoSettings::instance(this);
    const QRect area = geometry();
    settings->setValue(TelvoSettings::X, area.x());
    settings->setValue(TelvoSettings::Y, area.y());
    settings->setValue(TelvoSettings::Width, area.width());
    settings->setValue(TelvoSettings::Height, area.height());
    QStringList numbers;
    for (int n = 0; n <= 255; ++n) {
        if (indicatorNumbers.contains(n))
            numbers << QString::number(n);
    }
    settings->setValue(TelvoSettings::Indicators, numbers);
    settings->sync();
}

void Telvo::closeEvent(QCloseEvent *event)
{
    // The indicators close without their own question below: it is asked here, first.
    for (Indicator *indicator : qAsConst(indicators)) {
        if (!indicator->Keeper()->mayClose(indicator)) {
            event->ignore();
            return;
        }
    }
    saveSettings();
    emit sigCloseSettingsWindows();
    emit sigCloseIndicatorWindows();
    emit sigCloseGeneralWindow();
    watcher->stop(); // nothing is reconnected while the program goes down
    for (TelvoAbstractDetect *detect : qAsConst(detects))
        detect->Stop();
    event->accept();
}
