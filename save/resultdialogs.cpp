#include "resultdialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

ResultDialogs::~ResultDialogs() = default;

QString QtResultDialogs::saveFileName(QWidget *parent, const QStringList &nameFilters,
                                      const QString &defaultSuffix, QString *selectedFilter)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::List);
    dialog.setNameFilters(nameFilters);
    if (!defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().value(0);
}

QString QtResultDialogs::getSaveFileName(QWidget *parent, const QString &caption,
                                         const QString &dir, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

bool QtResultDialogs::print(QPrinter *printer, QWidget *parent)
{
    QPrintDialog dialog(printer, parent);
    // The scene is one image: only page 1 exists.
    dialog.setMinMax(1, 1);
    dialog.setFromTo(1, 1);
    return dialog.exec() == QDialog::Accepted;
}
