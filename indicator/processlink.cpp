#include "processlink.h"

#include "journal.h"
#include "processitems.h"

ProcessLink::ProcessLink(QObject *scene, Journal *journal, QObject *parent)
    : QObject(parent), journal(journal)
{
    if (scene) {
        view = scene->findChild<QObject *>(QStringLiteral("processView"));
        data = scene->findChild<ProcessData *>(QStringLiteral("processData"));
    }
    if (!isConnected()) {
        qWarning("The indicator scene has no process view");
        return;
    }
    connect(view, SIGNAL(sigDeleteMeasurement(int, double)), this,
            SLOT(deleteMeasurement(int, double)));
}

void ProcessLink::followRun(MeasurementKeeper *keeper)
{
    if (data)
        data->followRun(keeper);
}

ProcessTable ProcessLink::table() const
{
    return data ? data->table() : ProcessTable();
}

void ProcessLink::deleteMeasurement(int row, double jid)
{
    if (!view)
        return;
    const auto id = qint64(jid);
    // Kept first: a deletion the journal does not hold would come back with the table.
    if (id != 0) {
        if (!journal || !journal->markDeleted(id)) {
            const QString why = journal ? journal->lastError() : QString();
            QMetaObject::invokeMethod(
                view, "refuseDeletion",
                Q_ARG(QVariant, QStringLiteral("Замер не удалён: журнал недоступен.") +
                                    (why.isEmpty() ? QString() : QLatin1Char(' ') + why)));
            return;
        }
    }
    QMetaObject::invokeMethod(view, "removeMeasurement", Q_ARG(QVariant, row),
                              Q_ARG(QVariant, jid));
}
