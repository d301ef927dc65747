#pragma once

#include <QPointer>
#include <QString>

class ChartStore;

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

// A table that already is one text.
class TextTableSource : public TableSource
{
public:
    explicit TextTableSource(const QString &text) : text(text) {}
    bool nextLines(QString &out) override;
    void rewind() override { pos = 0; }

private:
    const QString &text;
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
