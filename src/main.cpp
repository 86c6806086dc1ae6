#include "cmdlinetool.h"
#include "console.h"
#include "display.h"
#include "filesizelimit.h"
#include "termination.h"
#include "wzmainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <cstdio>

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    bool attached = false;
    int status = -1;

    // A file-size limit makes a write fail, with the message of the step that wrote.
    failWritesPastFileSizeLimit();
    // A caller that stops reading the output early must not end the run before its scripts.
    if (argc > 1)
        ignoreBrokenPipe();
    if (argc > 1 && attachParentConsole()) {
        fputs("\n", stdout);
        attached = true;
    }

    QCoreApplication::setApplicationVersion("1.0");

    if (argc <= 1) {
        // Without a display Qt would abort with advice to reinstall; the flashing itself needs
        // none.
        const QString missing = missingDisplay();
        if (!missing.isEmpty()) {
            const QString line = "WZFlashTool: the window needs a display, and " + missing +
                    ". Use --uart or --jlink to flash without one (--help lists the options).\n";
            fputs(line.toLocal8Bit().constData(), stderr);
            return 1;
        }
        QApplication app(argc, argv);
        QApplication::setWindowIcon(QIcon(":/images/Orvanta.png"));
        wzMainWindow *window = wzMainWindow::getInstance();
        // Asked to end by the system, the window leaves as after "Yes, abort": its scripts are
        // killed and its settings written.
        TerminationWatcher watcher;
        QObject::connect(&watcher, &TerminationWatcher::terminationRequested, window,
                         &wzMainWindow::abortAndLeave);
        window->show();
        status = app.exec();
        if (wzMainWindow::instance) {
            QMainWindow *base = wzMainWindow::instance;
            delete base;
            wzMainWindow::instance = nullptr;
        }
    } else {
        QCoreApplication app(argc, argv);
        QStringList arguments = app.arguments();
        CmdLineTool *tool = new CmdLineTool();
        // Scripts and callers can tell a flashed board from a failed run by the status alone.
        if (tool->run(arguments))
            status = 0;
        else
            qDebug("Flashig failed!");
        delete tool;
    }

    if (attached)
        postConsoleCarriageReturn();
    return status;
}
