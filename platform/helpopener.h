#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

// Opens the operator's help page with the user's browser. The page is looked for where the
// program keeps it, not only under the working directory (a demo or station folder has none):
// build/html under the working directory (the program started from its source folder), html
// beside the program (its build directory), then the installed pages
// (../share/telvo/help beside the program's directory).
class HelpOpener
{
public:
    using Handler = std::function<bool(const QUrl &)>;

    static QString relativePath();
    // The pages' index files in the order they are looked for.
    static QStringList candidates();
    // The first of them that exists; an empty URL when there is none.
    static QUrl helpUrl();
    // Hands the page to the desktop (no shell command line is built); false when no page was
    // found or the desktop could not open it.
    static bool open();
    // What the window tells the operator when open() failed.
    static QString failureText();
    // Tests replace the desktop call; an empty handler restores it.
    static void setHandler(Handler handler);
    // Tests put the program's directory elsewhere (the build tree is every test's); an empty
    // path restores the program's own.
    static void setProgramDir(const QString &dir);
};
