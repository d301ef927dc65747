#pragma once

#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

// The dialogs a ResultSaver asks. Tests script them; the program uses QtResultDialogs.
class ResultDialogs
{
public:
    virtual ~ResultDialogs();

    // A save dialog for any file with the given name filters (the first one preselected)
    // and default suffix (empty: none). Returns the first selected file, empty when
    // cancelled; selectedFilter, when given, receives the filter that was chosen.
    virtual QString saveFileName(QWidget *parent, const QStringList &nameFilters,
                                 const QString &defaultSuffix, QString *selectedFilter) = 0;
    // Like QFileDialog::getSaveFileName.
    virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    // Configures the printer for one page (range 1..1); true when the operator accepted.
    virtual bool print(QPrinter *printer, QWidget *parent) = 0;
};

// The real QFileDialog and QPrintDialog.
class QtResultDialogs : public ResultDialogs
{
public:
    QString saveFileName(QWidget *parent, const QStringList &nameFilters,
                         const QString &defaultSuffix, QString *selectedFilter) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    bool print(QPrinter *printer, QWidget *parent) override;
};
