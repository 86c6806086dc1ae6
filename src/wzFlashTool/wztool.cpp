#include "wztool.h"

#include "termination.h"
#include "wzmainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

namespace {

const int pythonCheckTimeoutMs = 10000;
// The check's wait is cut into slices, so that a request to stop ends it at once.
const int pythonCheckSliceMs = 50;

// Waits for the version answer until python ends, the time is up or a stop is requested; a python
// still running then is killed with its process group (a wrapper's child with it) and reaped, so
// that nothing is left running behind the check.
void waitForPythonCheck(QProcess &python)
{
    QElapsedTimer waited;
    waited.start();
    while (python.state() != QProcess::NotRunning) {
        if (python.waitForFinished(pythonCheckSliceMs))
            return;
        if (TerminationWatcher::requestPending() || waited.elapsed() >= pythonCheckTimeoutMs) {
            killScriptTree(&python);
            python.waitForFinished();
            return;
        }
    }
}

// The number before the first dot and the one after it, up to the second dot; text that is no
// decimal number counts as 0.
void parseVersion(const QString &version, int &major, int &minor)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    major = parts.value(0).toInt();
    minor = parts.size() > 1 ? parts.at(1).toInt() : 0;
}

} // namespace

WzTool::WzTool(int toolType, QStringList comPorts, QString baudRate, bool commandLine)
    : toolType(toolType), comPorts(comPorts), baudRate(baudRate), commandLine(commandLine),
      runningPorts(0), progressStep(0), progress(0), runOk(false)
{ }

WzTool::~WzTool() { }

void WzTool::printMsg(QString msg, TextColor color)
{
    printMsg(msg, color, commandLine);
}

void WzTool::printMsg(const QString &msg, TextColor color, bool commandLine)
{
    if (commandLine) {
        // A plain character string reaches the channel as it is: not quoted, nothing escaped.
        qDebug("%s", msg.toUtf8().constData());
        return;
    }
    wzMainWindow *window = wzMainWindow::getInstance();
    if (color == Red)
        window->setLogColor(QStringLiteral("red"));
    else if (color == Green)
        window->setLogColor(QStringLiteral("green"));
    window->appendLog(msg);
    window->setLogColor(QStringLiteral("black"));
}

void WzTool::setLogColor(QString color)
{
    wzMainWindow::getInstance()->setLogColor(color);
}

// Counts the calls of setProgress. The window has one progress bar, so one count serves all tools.
static quint64 progressCalls = 0;

void WzTool::setProgress(int value)
{
    const quint64 call = ++progressCalls;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A value set while these events were delivered (another port's end, counted off inside them)
    // is newer than this one and has been shown already; this one would take the bar back, after
    // the run's final 100 even.
    if (call != progressCalls)
        return;
    wzMainWindow::getInstance()->setProgress(value);
}

void WzTool::flashingFinished(bool success)
{
    wzMainWindow::getInstance()->flashingFinished(success);
}

void WzTool::addProcess(QProcess *process)
{
    processes.append(process);
}

void WzTool::removeProcess(QProcess *process)
{
    const int index = processes.indexOf(process);
    if (index >= 0)
        processes.remove(index);
}

void WzTool::abort()
{
    if (!aborted) {
        const QString request = TerminationWatcher::pendingRequestName();
        stopReason = request.isEmpty() ? QStringLiteral("the user's abort") : request;
    }
    aborted = true;
    while (!processes.isEmpty()) {
        // Finished handlers delivered here take their own process off the list.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (processes.isEmpty())
            break;
        QProcess *process = processes.takeLast();
        if (process)
            killScriptTree(process);
    }
    scriptJob.killAll();
}

bool WzTool::stopRequested() const
{
    return aborted || TerminationWatcher::requestPending();
}

bool WzTool::checkPython()
{
    ScriptProcess python;
    python.start(QStringLiteral("python"), {QStringLiteral("--version")}, QIODevice::ReadWrite);
    scriptJob.add(&python);
    waitForPythonCheck(python);
    // The run is being stopped: no script may start, and the answer says nothing then.
    if (TerminationWatcher::requestPending())
        return false;
    const QByteArray answer = python.readAllStandardOutput() + python.readAllStandardError();
    if (answer.isEmpty()) {
        printMsg("Not found python in the path. Please install Python 3.4.0 and pyserial module",
                 Red);
        return false;
    }

    QString version = QString::fromUtf8(answer);
    // The answer is "Python <version>"; the word itself is not compared.
    if (version.length() >= 6)
        version = version.mid(6);
    version = version.trimmed();

    int major = 0;
    int minor = 0;
    parseVersion(version, major, minor);
    if (major > 3 || (major == 3 && minor >= 4))
        return true;
    printMsg("Found " + version + ". Please install Python 3.4.0 or above and pyserial module",
             Red);
    return false;
}

QString WzTool::scriptsDir()
{
    const QString path = QCoreApplication::applicationDirPath() + "/" + "scripts";
    if (QFileInfo(path).isDir())
        return path;
    printMsg("scripts directory not found", Red);
    return QString();
}

QString WzTool::getBaudRate()
{
    return baudRate;
}

QStringList WzTool::getComPorts()
{
    return comPorts;
}

bool WzTool::runSucceeded()
{
    return runOk && !isRunning();
}

void OutputTail::append(const QByteArray &bytes)
{
    if (ended)
        return;
    const int nul = bytes.indexOf('\0');
    ended = nul >= 0;
    kept += ended ? bytes.left(nul) : bytes;
    // Dropped in large steps rather than at every append, so that each byte is moved a few times
    // at most.
    if (kept.size() > 2 * limit) {
        const int excess = kept.size() - limit;
        kept.remove(0, excess);
        dropped += excess;
    }
}

QString OutputTail::text(const QString &who) const
{
    const int cut = qMax(0, kept.size() - limit);
    const qint64 leftOut = dropped + cut;
    const QString tail = QString::fromUtf8(kept.constData() + cut, kept.size() - cut);
    if (leftOut == 0)
        return tail;
    return who + ": the first " + QString::number(leftOut) +
            " bytes of the script's output are left out here.\n" + tail;
}
