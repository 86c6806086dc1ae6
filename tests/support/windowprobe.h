#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include "wzmainwindow.h"

#include <QGuiApplication>
#include <QMap>
#include <QString>

class FlashImageHandler;
class FlashTool;

// The window tests' view of the members behind the form.
struct WzMainWindowProbe
{
    // Deletes the current window, if any, and makes a new one, which reads the settings anew.
    static wzMainWindow *freshWindow()
    {
        delete wzMainWindow::instance;
        wzMainWindow::instance = nullptr;
        return wzMainWindow::getInstance();
    }
    static void deleteWindow()
    {
        delete wzMainWindow::instance;
        wzMainWindow::instance = nullptr;
    }

    // Whether the window answers the desktop's announcement of a log-off or shutdown; the
    // connection is left as it was.
    static bool answersSessionEnd(wzMainWindow *w)
    {
        if (!QObject::disconnect(qApp, &QGuiApplication::commitDataRequest, w,
                                 &wzMainWindow::leaveForSessionEnd))
            return false;
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, w,
                         &wzMainWindow::leaveForSessionEnd);
        return true;
    }
    // What the window does on that announcement. The session manager that comes with it cannot
    // be made outside Qt, and the window does not look at it.
    static void sessionEnds(wzMainWindow *w) { w->leaveForSessionEnd(); }

    static FlashTool *flashTool(wzMainWindow *w) { return w->flashTool; }
    static FlashImageHandler *imageHandler(wzMainWindow *w) { return w->imageHandler; }
    static QString pitFilePath(wzMainWindow *w) { return w->pitFilePath; }
    static QString imagesDir(wzMainWindow *w) { return w->imagesDir; }
    static bool jtagMode(wzMainWindow *w) { return w->jtagMode; }
    static bool busy(wzMainWindow *w) { return w->task != wzMainWindow::Task::None; }
    static const QMap<QString, ImageRow *> &imageRows(wzMainWindow *w) { return w->imageRows; }
    static QMap<QString, QString> tagPaths(wzMainWindow *w, const QString &pitPath)
    {
        const QMap<QString, QString> *table = w->tagPaths.value(pitPath, nullptr);
        return table ? *table : QMap<QString, QString>();
    }
    static QStringList rememberedPitFiles(wzMainWindow *w) { return w->tagPaths.keys(); }
    static QString comPortNumber(wzMainWindow *w, const QString &name)
    {
        return w->comPortNumber(name);
    }
    static QString dirOfFile(wzMainWindow *w, const QString &path) { return w->dirOfFile(path); }
    static const QProcess &ramDumpProcess(wzMainWindow *w) { return w->ramDumpProcess; }
};

#endif // WINDOWPROBE_H
