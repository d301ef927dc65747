#include "tablefield.h"

QString tableField(const QString &text)
{
    QString s = text;
    static const QString lead = QStringLiteral("=+-@\t\r");
    if ((!s.isEmpty() && lead.contains(s.at(0))) ||
        (s.size() > 1 && s.at(0) == QLatin1Char('\'') &&
         (lead.contains(s.at(1)) || s.at(1) == QLatin1Char('\''))))
        s.prepend(QLatin1Char('\''));
    if (s.contains(QLatin1Char(';')) || s.contains(QLatin1Char('"')) ||
        s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'))) {
        s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        s = QLatin1Char('"') + s + QLatin1Char('"');
    }
    return s;
}
