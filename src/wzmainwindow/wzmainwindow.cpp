#include "wzmainwindow.h"

wzMainWindow *wzMainWindow::instance = nullptr;

wzMainWindow *wzMainWindow::getInstance()
{
    if (!instance)
        instance = new wzMainWindow(nullptr);
    return instance;
}

wzMainWindow::wzMainWindow(QWidget *parent) : QMainWindow(parent) { }

wzMainWindow::~wzMainWindow() { }

void wzMainWindow::appendLog(QString text)
{
    Q_UNUSED(text);
}

void wzMainWindow::setLogColor(QString color)
{
    Q_UNUSED(color);
}

void wzMainWindow::setProgress(const int &value)
{
    Q_UNUSED(value);
}

void wzMainWindow::flashingFinished(bool success)
{
    Q_UNUSED(success);
}
