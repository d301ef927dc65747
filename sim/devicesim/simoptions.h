#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// "key=value,key=value" of one device on the command line; keys are checked against the
// device's list so that a typing error is reported instead of silently ignored.
class SimOptions
{
public:
    bool parse(const QString &text, const QStringList &known, QString *error);
    bool has(const QString &key) const { return values.contains(key); }
    QString text(const QString &key, const QString &fallback = QString()) const;
    // Decimal, or hexadecimal with 0x; false (and *error set) when malformed.
    bool integer(const QString &key, qint64 fallback, qint64 min, qint64 max, qint64 *out,
                 QString *error) const;
    bool real(const QString &key, double fallback, double *out, QString *error) const;

private:
    QMap<QString, QString> values;
};
