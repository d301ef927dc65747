#pragma once

#include "tablefield.h"

#include <QPointer>
#include <QString>

#include <memory>

class ChartStore;
class MeasRows;

// A result table in the exchange format (lines ending in "\n", fields separated by ";")
// handed to the file writers a few thousand lines at a time, so that a table of a million
// lines never exists as one text.
class TableSource
{
public:
    virtual ~TableSource() = default;
    // Appends the next whole lines to out; false once nothing is left.
    virtual bool nextLines(QString &out) = 0;
    // Back to the first line.
    virtual void rewind() = 0;
    // The whole table as one text, for when it has to be kept.
    QString wholeText();
};

// A table that already is one text (shared, not copied).
class TextTableSource : public TableSource
{
public:
    explicit TextTableSource(const QString &text) : text(text) {}
    bool nextLines(QString &out) override;
    void rewind() override { pos = 0; }

private:
    const QString text;
    int pos = 0;
};

// The statistics chart's table: its header lines, then a line per recorded point read
// straight from the store.
class ChartTableSource : public TableSource
{
public:
    ChartTableSource(const QString &header, const ChartStore *store, int accuracy);
    bool nextLines(QString &out) override;
    void rewind() override;

private:
    QString header;
    QPointer<const ChartStore> store;
    int accuracy;
    bool headerDone = false;
    int next = 0;
};

// A measurement table as the indicator scene writes it: the scene's header lines, then a
// line per element (number; time; reading, or number; min; max; spread).
class MeasTableSource : public TableSource
{
public:
    // header: the scene's text of a table without elements; its count line gets the count
    // of rows.
    MeasTableSource(const QString &header, std::shared_ptr<const MeasRows> rows, bool rangeMode,
                    int accuracy);
    bool nextLines(QString &out) override;
    void rewind() override { next = -1; }

private:
    QString header;
    std::shared_ptr<const MeasRows> rows;
    bool rangeMode;
    int accuracy;
    bool trace = false; // the rows carry traceability fields: a column for each
    int next = -1;      // -1: the header is next
};
