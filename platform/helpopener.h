#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opens the operator's help page with the user's browser. The page is looked up relative to
// the working directory, as the program is started from its installation folder; without it
// there, an installed program's pages (../share/doc/telvo/html beside the program's directory).
class HelpOpener
{
public:
    using Handler = std::function<bool(const QUrl &)>;

    static QString relativePath();
    static QUrl helpUrl();
    // Hands the page to the desktop (no shell command line is built); false when the
    // desktop could not open it.
    static bool open();
    // Tests replace the desktop call; an empty handler restores it.
    static void setHandler(Handler handler);
};
