#include "serialaccessnotice.h"

#include "detectfactory.h"
#include "logger.h"
#include "serialaccess.h"

#include <QMessageBox>

void showSerialAccessNotice(QWidget *window)
{
    QStringList paths;
    for (const DetectFactory::WiredPort &port : DetectFactory::wiredPorts())
        paths << (port.extra ? port.name : port.info.systemLocation());
    const QString text = SerialAccess::noticeFor(paths);
    if (text.isEmpty())
        return;
    if (Logger *log = Logger::instance())
        log->writeLine(text.simplified());
    // Not modal: the first search runs meanwhile and finds whatever else there is.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Последовательные порты"),
                                text, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText); // device paths, from the settings file too
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
