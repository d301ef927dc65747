#include "xlsxtext.h"

namespace
{

bool allowed(const QString &text, int i)
{
    const ushort c = text.at(i).unicode();
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(c))
        return i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return i > 0 && text.at(i - 1).isHighSurrogate();
    return true;
}

bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// "_xHHHH_" starts at i.
bool escapePattern(const QString &text, int i)
{
    if (i + 7 > text.size() || text.at(i) != QLatin1Char('_') ||
        text.at(i + 1) != QLatin1Char('x') || text.at(i + 6) != QLatin1Char('_'))
        return false;
    for (int k = i + 2; k < i + 6; ++k) {
        if (!isHex(text.at(k)))
            return false;
    }
    return true;
}

QString cleaned(const QString &text, bool cell)
{
    // Most texts need nothing: they are returned as they are, without a copy.
    int first = 0;
    while (first < text.size() && allowed(text, first) && !(cell && escapePattern(text, first)))
        ++first;
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 8);
    out.append(text.constData(), first);
    for (int i = first; i < text.size(); ++i) {
        if (!allowed(text, i))
            out.append(QChar(QChar::ReplacementCharacter));
        else if (cell && escapePattern(text, i))
            out.append(QLatin1String("_x005F_"));
        else
            out.append(text.at(i));
    }
    return out;
}

} // namespace

QString xlsxPlainText(const QString &text)
{
    return cleaned(text, false);
}

QString xlsxCellText(const QString &text)
{
    return cleaned(text, true);
}

lxw_error setWorkbookAuthor(lxw_workbook *workbook)
{
    lxw_doc_properties properties{};
    char author[] = "Telvo21";
    properties.author = author;
    return workbook_set_properties(workbook, &properties);
}
