#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class IndicatorModel;
class QAbstractItemModel;
class QObject;

// The one place where the indicator's C++ reaches objects of its scene by name: the fields,
// boxes and lists the operator edits there, the measurement table, and the root properties
// that are the scene's own (its size, its table's text). The window's state itself is in its
// IndicatorModel, which the scene binds to once attached.
namespace SceneBinding
{

// The scene's properties of the model's names follow the model from now on; false (warned
// of) when the scene takes no model.
bool attach(QObject *root, IndicatorModel *model, int indicator);

// The named object below root; a missing one is warned of unless optional.
QObject *find(QObject *root, const char *name, int indicator, bool optional = false);
// The measurement table (lmMeasData), read row by row from C++.
QAbstractItemModel *table(QObject *root);
int tableCount(QObject *root);

QString text(const QObject *item);
void setText(QObject *item, const QString &text);
// "checked", "visible", "enabled", "running", "streamSave"...
bool flag(const QObject *item, const char *name);
void setFlag(QObject *item, const char *name, bool on);
// An optional property: set only where the scene declares it.
bool setIfDeclared(QObject *item, const char *name, const QVariant &value);
int currentIndex(const QObject *combo);
void setChoices(QObject *combo, const QStringList &choices, int index);
QVariant value(const QObject *item, const char *name);
void setValue(QObject *item, const char *name, const QVariant &value);

} // namespace SceneBinding
