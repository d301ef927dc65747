#pragma once

#include <QString>
#include <QVector>

// How the simulated displacement moves with time (in the device's unit).
class Motion
{
public:
    // "fixed:V", "sine:AMPLITUDE:HZ[:OFFSET]", "steps:V1/V2/...:MS",
    // "ramp:FROM:TO:SECONDS" (then holds TO).
    bool parse(const QString &text, QString *error);
    double at(qint64 ms) const;
    void setFixed(double v);

private:
    enum Kind { Fixed, Sine, Steps, Ramp };
    Kind kind = Fixed;
    double a = 0, b = 0, c = 0;
    QVector<double> steps;
};
