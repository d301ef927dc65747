#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication *app)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QStringList places{QCoreApplication::applicationDirPath() +
                                 QStringLiteral("/translations"),
                             QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    // qt_ru is the catalogue that names the others (qtbase, qtdeclarative, qtmultimedia...);
    // a deployment may ship qtbase_ru alone.
    for (const QString &place : places) {
        for (const char *name : {"qt", "qtbase"}) {
            auto *translator = new QTranslator(app);
            if (translator->load(russian, QLatin1String(name), QStringLiteral("_"), place)) {
                app->installTranslator(translator);
                return true;
            }
            delete translator;
        }
    }
    return false;
}
