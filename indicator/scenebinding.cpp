#include "scenebinding.h"

#include "indicatormodel.h"

#include <QAbstractItemModel>
#include <QObject>

namespace SceneBinding
{

bool attach(QObject *root, IndicatorModel *model, int indicator)
{
    if (!root)
        return false;
    if (!root->property("indicatorModel").isValid()) {
        // It would show nothing the window computes, and give nothing the operator enters.
        qWarning("Indicator %d: the scene has no property \"indicatorModel\"", indicator + 1);
        return false;
    }
    root->setProperty("indicatorModel", QVariant::fromValue<QObject *>(model));
    return true;
}

QObject *find(QObject *root, const char *name, int indicator, bool optional)
{
    if (!root)
        return nullptr;
    QObject *o = root->findChild<QObject *>(QLatin1String(name));
    if (!o && !optional)
        qWarning("Indicator %d: the scene has no object \"%s\"", indicator + 1, name);
    return o;
}

QAbstractItemModel *table(QObject *root)
{
    return root ? root->findChild<QAbstractItemModel *>(QStringLiteral("lmMeasData")) : nullptr;
}

int tableCount(QObject *root)
{
    const QAbstractItemModel *model = table(root);
    return model ? model->rowCount() : 0;
}

QString text(const QObject *item)
{
    return item ? item->property("text").toString() : QString();
}

void setText(QObject *item, const QString &text)
{
    if (item)
        item->setProperty("text", text);
}

bool flag(const QObject *item, const char *name)
{
    return item && item->property(name).toBool();
}

void setFlag(QObject *item, const char *name, bool on)
{
    if (item)
        item->setProperty(name, on);
}

bool setIfDeclared(QObject *item, const char *name, const QVariant &value)
{
    if (!item || !item->property(name).isValid())
        return false;
    item->setProperty(name, value);
    return true;
}

int currentIndex(const QObject *combo)
{
    return combo ? combo->property("currentIndex").toInt() : 0;
}

void setChoices(QObject *combo, const QStringList &choices, int index)
{
    if (!combo)
        return;
    combo->setProperty("model", QVariant(choices));
    combo->setProperty("currentIndex", index);
}

QVariant value(const QObject *item, const char *name)
{
    return item ? item->property(name) : QVariant();
}

void setValue(QObject *item, const char *name, const QVariant &value)
{
    if (item)
        item->setProperty(name, value);
}

} // namespace SceneBinding
