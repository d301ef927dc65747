#pragma once

class QWidget;

// At start: when serial ports are there that this user may not open, one event-log line and a
// message beside the main window saying how to get access, instead of a search that silently
// finds nothing on them.
void showSerialAccessNotice(QWidget *window);
