#pragma once

class QCoreApplication;

// The framework's own Russian texts for its standard dialogs (file, print, message boxes):
// "Сохранить как", "Отмена" instead of "Save As", "Cancel". Looked for beside the program
// first (a Windows installation), then in the framework's translations directory. Returns
// whether they were found.
bool installQtTranslations(QCoreApplication *app);
