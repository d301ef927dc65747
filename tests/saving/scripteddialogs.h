#pragma once

#include "resultdialogs.h"

#include <QPrinter>

#include <functional>

// Answers the saver's dialogs as the test says and records what was asked.
class ScriptedDialogs : public ResultDialogs
{
public:
    QString answer;       // file name of the next save dialog; empty = cancel
    QString filterAnswer; // filter the operator picked
    QStringList askedFilters;
    QString askedSuffix;
    int saveDialogs = 0;
    std::function<void()> whileOpen; // runs while the save dialog is "open"

    QString getSaveAnswer;
    QString askedCaption, askedDir, askedFilter;
    int getSaveDialogs = 0;

    std::function<bool(QPrinter *)> onPrint; // unset = cancel
    int printDialogs = 0;

    QString saveFileName(QWidget *, const QStringList &nameFilters, const QString &defaultSuffix,
                         QString *selectedFilter) override
    {
        ++saveDialogs;
        if (whileOpen)
            whileOpen();
        askedFilters = nameFilters;
        askedSuffix = defaultSuffix;
        if (selectedFilter)
            *selectedFilter = filterAnswer.isEmpty() ? nameFilters.value(0) : filterAnswer;
        return answer;
    }

    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        ++getSaveDialogs;
        askedCaption = caption;
        askedDir = dir;
        askedFilter = filter;
        return getSaveAnswer;
    }

    bool print(QPrinter *printer, QWidget *) override
    {
        ++printDialogs;
        return onPrint ? onPrint(printer) : false;
    }
};
