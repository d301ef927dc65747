#pragma once

#include "detectregistry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class AboutDialog;
class PartScanner;
class DetectWatcher;
class Indicator;
class QQuickWidget;
class StationNetwork;
class QTimer;
class SearchProgress;
class TelvoAbstractDetect;
class TelvoModel;

// The main window: shows telvo.qml, keeps the list of found sensors, runs the searches and
// keeps track of the numbered indicator windows.
class Telvo : public DetectRegistry
{
    Q_OBJECT
public:
    static constexpr int VersionMajor = 21;
    static constexpr int VersionMinor = 8;
    static constexpr int VersionPatch = 4;

    explicit Telvo(QWidget *parent = nullptr);
    ~Telvo() override;

    TelvoAbstractDetect *getDetectBySerial(int serial) override;
    TelvoAbstractDetect *getDetectByName(const QString &name) override;
    QStringList getDetectNames() override;
    QList<int> getDetectSerials() override;

    // The scene, for tests; rootItem is null when the scene failed to load.
    QQuickWidget *scene() const { return quickWidget; }
    QObject *sceneRoot() const { return rootItem; }
    // What the scene shows of the window's state.
    TelvoModel *stateModel() const { return model; }
    const QList<TelvoAbstractDetect *> &listedDetects() const { return detects; }
    bool isFirstSearch() const { return firstSearch; }
    const QList<Indicator *> &openIndicators() const { return indicators; }
    const QSet<int> &openIndicatorNumbers() const { return indicatorNumbers; }
    AboutDialog *aboutDialog() const { return about; }
    StationNetwork *network() const { return net; }
    DetectWatcher *detectWatcher() const { return watcher; }
    PartScanner *partScanner() const { return scanner; }
    SearchProgress *searchProgress() const { return progress; }

    // The merge step of a search: appends the sensors whose serial number is not listed yet
    // and deletes the others. Runs on the discovery service's readyOfDetects(); public so
    // that tests can hand it sensors of their own.
    void mergeDetects(const QList<TelvoAbstractDetect *> &found);

    // Chooses the scene-graph backend from the "scene_backend" setting ("software",
    // "opengl", or "auto": software unless a hardware OpenGL context can be had). Call after
    // the application object exists and before any window builds a scene. Reads telvo.ini
    // without writing it. Returns "software" or "opengl".
    static QString chooseSceneBackend();

public slots:
    void findDetect();
    void indicateFindCOMDetect();
    void reWriteDetectsToTable();
    void changeActiveStatusToTable();
    void createNewSettings(QString text);
    void createNewIndicator(QString text);
    void deleteIndicator(int number);
    void showAbout();
    void showHelp();
    void showTrace();

signals:
    void sigCloseIndicatorWindows();
    void sigCloseSettingsWindows();
    void sigCloseGeneralWindow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void mergeFoundDetects();
    void detectUserNameChanged();
    void recordInAllIndicators();
    void addFoundDetects(const QList<TelvoAbstractDetect *> &found);
    void listFoundDetect(TelvoAbstractDetect *detect);

private:
    void findSceneObjects();
    void connectScene();
    void saveSettings();
    void createIndicator(int number, TelvoAbstractDetect *detect);
    void cascade(Indicator *indicator);
    static QString activityText(TelvoAbstractDetect *detect);
    void appendRow(TelvoAbstractDetect *detect);
    void reopenIndicators();

    QQuickWidget *quickWidget = nullptr;
    QObject *rootItem = nullptr;
    TelvoModel *model = nullptr;
    QTimer *progressTimer = nullptr;
    QTimer *startTimer = nullptr;
    static constexpr int kStatusIntervalMs = 400;
    static constexpr int kJournalWatchMs = 500;
    QSet<int> indicatorNumbers;
    QList<Indicator *> indicators;
    bool firstSearch = true;
    int searchElapsedMs = 0;
    int searchTotalMs = 0;
    QList<TelvoAbstractDetect *> detects;
    // The activity text each listed serial number's row shows.
    QHash<int, QString> shownActivity;
    AboutDialog *about = nullptr;
    StationNetwork *net = nullptr;
    DetectWatcher *watcher = nullptr;
    bool searchQueued = false;
    PartScanner *scanner = nullptr;
    SearchProgress *progress = nullptr;
};
