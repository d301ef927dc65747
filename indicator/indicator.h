#pragma once

#include "detectregistry.h"
#include "indicatormath.h"
#include "processworkbook.h"
#include "telvoabstractdetect.h"

#include <QList>
#include <QPointer>
#include <QQuickView>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QThread;

class GaugeStudyModel;
class IndicatorModel;
class IndSettings;
class QMessageBox;
class ProcessLink;
class MeasurementKeeper;

class ResultSaver;

// One indicator window: combines the readings of up to two sensors by a linear formula,
// averages the result and publishes it to its scene every 50 ms.
class Indicator : public QWidget
{
    Q_OBJECT
public:
    // A top-level window that shows itself and deletes itself when closed.
    Indicator(DetectRegistry *mainWindow, int number, TelvoAbstractDetect *detect = nullptr);
    ~Indicator() override;

    int Number() const { return number; }
    QQuickView *SceneWidget() const { return sceneWidget; }
    QString FormulaName() const { return formulaName; }
    bool FormulaValid() const { return formulaValid; }
    int AverageCount() const { return average.count(); }
    int Period() const { return period; }
    int TransGauge() const { return transGauge; }
    TelvoAbstractDetect *Detect1() const { return detect1; }
    TelvoAbstractDetect *Detect2() const { return detect2; }
    // The serial number a channel is bound to; it outlives the sensor object, so a sensor
    // that comes back rebinds. 0: no sensor chosen.
    int BoundSerial(int channel) const { return bound[channel == 2 ? 1 : 0].serial; }
    // True while a bound channel has no sensor that delivers: nothing may be recorded.
    bool ChannelLost() const;
    // "нет связи с датчиком ..." while a bound channel is lost, "нет показаний датчика ..."
    // while one has brought no reading since it was (re)connected, else empty.
    QString NoLinkText() const { return noLinkText; }
    // Why a press of "Data" records nothing now (empty: it records); the status line says
    // "Измерение не записано: " and this.
    QString RefusalText() const { return refusal(false); }
    float ZeroShift(int channel) const { return zeroShifts[channel == 2 ? 1 : 0]; }
    double Factor(int channel) const { return channel == 2 ? factor2 : factor1; }
    double Increment(int channel) const { return channel == 2 ? increment2 : increment1; }
    float Divider() const { return divider; }
    ResultSaver *Saver() const { return saver; }
    IndSettings *Settings() const { return settings; }
    ProcessLink *Process() const { return process; }
    MeasurementKeeper *Keeper() const { return keeper; }
    GaugeStudyModel *Study() const { return study; }
    IndicatorModel *Model() const { return model; }

    // The value the formula gives now, before averaging.
    float formulaResult() const;
    float channelValue(int channel) const;
    float convertUnit(float v) const;

    void setName(const QString &name);

    // The scene every new indicator loads; tests may point it elsewhere.
    static QUrl sceneSource();
    static void setSceneSource(const QUrl &url);

signals:
    void sigCloseIndicator(int number);
    void sigCloseMyIndicator();
    void sigDataPressed();

public slots:
    void setCharacteristic(const QString &text);
    void setFormula();
    void changeLimit();
    void changeIndication();
    void getDivisionValue();
    void setZeroShifts();
    void updateResult();
    void watchDogControl();
    void setComboListDetect();
    void changedTransGauge();
    void RunButtonRelease();
    void sendWmAppMessage();
    void setWindowName();
    void CloseMyIndicator();
    // The scene or a key asked for a measurement that may not be taken now.
    void recordRefused();
    void takeMeasurement();
    void showHelp();
    // The study view's buttons: its readings and figures into a file; the study ends.
    void saveStudy();
    void saveStudyPdf();
    void closeStudy();

    void saveMeas();
    void autoSaveToXLSX();
    void selectAutoSaveFile();
    void saveChartToCSV();
    void saveChartToXLS();
    void printChart();
    void saveProcessReport();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void findSceneObjects();
    // The measurement table into a workbook or CSV file; fileName empty: the dialog asks.
    void saveTable(const QString &fileName);
    // The running study's sheet for the window's workbooks; empty when none runs.
    std::function<int(lxw_workbook *)> studySheets() const;
    // The statistics and data sheets' table of the whole current run.
    void connectScene(QObject *source, const char *signal, const char *method,
                      QObject *receiver = nullptr);
    void saveChart(bool xlsx);
    void updateEnableSetZero();
    void rebindButtons();
    void rebindFound();
    // A press of a bound sensor's button or pedal, as its driver stamped it.
    void sensorPressed(TelvoAbstractDetect *source, qint64 pressedAtMs, float reading);
    // The formula with the source's reading as given and the other channel's current one.
    float formulaResultWith(const TelvoAbstractDetect *source, float reading) const;
    // The channel's sensor is ready and has brought a reading since it was (re)connected.
    bool channelLive(int channel) const;
    // ... and the published result holds one of its readings.
    bool channelShown(int channel) const;
    // Empty when a measurement may be taken; fromReadings: it is computed from the sensors'
    // readings at once (a sensor's press), not taken from the published result.
    QString refusal(bool fromReadings) const;
    void refuse(const QString &why);
    void updateNoLink();
    QString channelLabel(int channel) const;
    void installKeys();
    void warn(const QString &title, const QString &text);
    bool parseField(QObject *field, InputFormat format, int maxDecimals, const QString &title,
                    InputFieldValue *out);
    QString fieldText(QObject *field) const;

    // This indicator's settings file (indicatorsettingsio.cpp): the geometry before the scene
    // is loaded, everything else after it; all of it written back at closing.
    void restoreGeometry();
    void loadIndicatorSettings();
    void saveIndicatorSettings();
    void bindFromSettings(int channel, int serial);
    QObject *sceneObject(const char *name) const;

    int number;
    QPointer<DetectRegistry> mainWindow;
    // Discovery may release a bound sensor at any time; the guarded pointer then reads null.
    QPointer<TelvoAbstractDetect> detect1;
    QPointer<TelvoAbstractDetect> detect2;
    QList<QPointer<TelvoAbstractDetect>> buttonSources;
    QList<QMetaObject::Connection> sourceConnections;
    struct Binding {
        int serial = 0;
        QString name;           // the sensor's name when it was last seen
        QList<int> listSerials; // serial number of each entry of the channel's list
        // The sensor whose reading the published result holds (null: none of its readings).
        QPointer<TelvoAbstractDetect> shownOf;
    };
    Binding bound[2];
    QString noLinkText;
    QString refusalState;  // the refusal written to the scene
    QString refusalToldOf; // the refusal the operator was told of, once while it lasts
    QString refusalStatus; // the status line this window wrote for it
    QPointer<QMessageBox> refusalBox;

    bool formulaValid = true;
    double factor1 = 1;
    double factor2 = 1;
    double increment1 = 0;
    double increment2 = 0;
    float divider = 1;
    float zeroShifts[2] = {0, 0};
    int transGauge = 0;
    int period = 0;
    MovingAverage average;

    static constexpr int kResultIntervalMs = 50;
    static constexpr int kWatchDogIntervalMs = 100;
    // The scene renders straight into a window of its own inside this one: no offscreen copy
    // of every frame for a widget to paint.
    QQuickView *sceneWidget;
    QWidget *sceneHost;
    ResultSaver *saver;
    IndSettings *settings;
    ProcessLink *process = nullptr;
    MeasurementKeeper *keeper = nullptr;
    GaugeStudyModel *study = nullptr;
    QString formulaName;
    bool closing = false;
    // An auto-save that comes due while the operator picks a file for the table waits for
    // that save: it would empty the table under the rows the dialog is about to write.
    bool measDialogOpen = false;
    bool autoSaveWaiting = false;
    // An auto-save being written by a worker thread; another one due meanwhile waits for it.
    QPointer<QThread> autoSaveThread;
    bool autoSaveAgain = false;
    void showAutoSaveOutcome(const QString &file, bool ok, const QString &error);
    bool autoSaveInBackground(const QString &file, const QStringList &titles);

    IndicatorModel *model = nullptr;
    QObject *root = nullptr;
    QObject *tfFactor1 = nullptr;
    QObject *tfIncert1 = nullptr;
    QObject *tfFactor2 = nullptr;
    QObject *tfIncert2 = nullptr;
    QObject *tfDivider = nullptr;
    QObject *tfPeriod = nullptr;
    QObject *tfUnitPoint = nullptr;
    QObject *tfHiLimit = nullptr;
    QObject *tfLoLimit = nullptr;
    QObject *tfPriemka = nullptr;
    QObject *tfName = nullptr;
    QObject *cbListDetect1 = nullptr;
    QObject *cbListDetect2 = nullptr;
    QObject *statChart = nullptr;
    // Reached only by the settings file.
    QObject *tfHiLevelF = nullptr;
    QObject *tfLoLevelF = nullptr;
    QString autoSaveFailureText; // shown on the status line until an auto-save succeeds
    QObject *countGroupsF = nullptr;
    QObject *cbSortFormula = nullptr;
    QObject *automaticSave = nullptr;
    QObject *timerSave = nullptr;
    QObject *tfAutoSave = nullptr;
};
