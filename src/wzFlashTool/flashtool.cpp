#include "flashtool.h"

#include "flashimagehandler.h"
#include "portname.h"
#include "termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVector>

namespace {

// Empties the folder by making it anew. A link in its place is removed as a link: emptying it would
// delete what it points to, outside the application folder.
void renewLogsFolder(const QString &path)
{
    const QFileInfo logs(path);
    if (logs.isSymLink()) {
        // A link to a folder is a file on POSIX and a folder entry on Windows.
        if (!QFile::remove(path))
            QDir().rmdir(path);
    } else if (logs.exists()) {
        QDir(path).removeRecursively();
    }
    QDir().mkpath(path);
}

} // namespace

FlashTool::FlashTool(FlashImageHandler *imageHandler, int method, bool verify, bool commandLine,
                     QStringList comPorts, QString baudRate)
    : WzTool(0, comPorts, baudRate, commandLine), verify(verify), method(method),
      imageHandler(imageHandler), jlinkScriptDone(true)
{ }

FlashTool::~FlashTool() { }

bool FlashTool::isRunning()
{
    if (method == Uart)
        return runningPorts != 0;
    return !jlinkScriptDone;
}

bool FlashTool::run()
{
    runOk = false;
    aborted = false;
    // The UART script writes one log per port here; old logs must not mix with this run's.
    renewLogsFolder(logsFolder());

    if (method == Uart) {
        const bool started = flashUart();
        // A refused run, or one stopped before any port was started, has ended here; otherwise
        // the last port's handler ends it.
        if (!started && runningPorts == 0)
            emit runEnded();
        return started;
    }

    const bool result = flashJLink();
    runOk = result;
    emit runEnded();
    if (!commandLine)
        flashingFinished(result);
    return result;
}

QString FlashTool::logsFolder()
{
    return QCoreApplication::applicationDirPath() + "/" + "logs";
}

bool FlashTool::flashUart()
{
    // Refused before Python is even asked: the script would hang there, stopped by job control.
    const QString terminal = ownTerminalRefusal(getComPorts());
    if (!terminal.isEmpty()) {
        printMsg(terminal, Red);
        return false;
    }
    QString scripts;
    if (!checkScriptPrerequisites(flashScript(Uart), scripts))
        return false;

    if (!commandLine) {
        setLogColor(QStringLiteral("black"));
        progress = 20;
        setProgress(20);
    }
    printMsg("Started flashing on Uart... ", Default);

    const QMap<QString, ImageRecord *> images = imageHandler->getImages();
    if (!images.contains(QStringLiteral("PIT"))) {
        printMsg("Can't find 'PIT.bin'. Flashing failed.", Red);
        return false;
    }

    const QStringList ports = getComPorts();
    const int portCount = ports.size();
    runningPorts = quint16(portCount);
    // Callers never pass an empty port list; the guard only keeps the division defined.
    progressStep = portCount > 0 ? quint16(80 / portCount) : quint16(0);
    runOk = true;

    QStringList fileArguments{QStringLiteral("--files"), images.value("PIT")->getWorkPath()};
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        if (it.key() != QLatin1String("PIT"))
            fileArguments << it.value()->getWorkPath();
    }

    for (int i = 0; i < ports.size(); ++i) {
        if (stopRequested())
            return stopStartingPorts(quint16(ports.size() - i));
        const QString &port = ports.at(i);
        QStringList arguments{QStringLiteral("uartFlash.py"), QStringLiteral("--flash"),
                              "--port=" + port, "--baud=" + baudRate};
        if (verify)
            arguments << QStringLiteral("--verify");
        arguments << fileArguments;

        QProcess *process = new ScriptProcess();
        process->setWorkingDirectory(scripts);
        // Never shown; left unread it would only fill the memory.
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &FlashTool::onUartProcessFinished);
        // A process that never starts never finishes; it is counted off here instead.
        connect(process, &QProcess::errorOccurred, this,
                [this, process, port](QProcess::ProcessError error) {
                    if (error == QProcess::FailedToStart)
                        onUartProcessFailedToStart(process, port);
                });
        processPorts.insert(process, port);
        startScript(process, arguments);
        if (process->error() != QProcess::FailedToStart)
            addProcess(process);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

bool FlashTool::stopStartingPorts(quint16 notStarted)
{
    // The ports never started are counted off here; the started ones end through their handlers.
    runOk = false;
    runningPorts -= notStarted;
    return runningPorts != 0;
}

void FlashTool::onUartProcessFinished()
{
    const HandlerScope scope(handlerDepth);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QProcess *process = qobject_cast<QProcess *>(sender());
    if (!process)
        return;

    const bool succeeded = scriptSucceeded(*process);
    const QString output = portOutput(*process);
    if (commandLine) {
        printMsg("\n", Red);
        printMsg(output, Red);
    } else {
        printMsg(output, process->exitCode() == 0 ? Green : Red);
    }
    countOffPort(process, succeeded);
}

QString FlashTool::portOutput(QProcess &process)
{
    const QString port = processPorts.value(&process);
    const QString output = takeScriptOutput(process, port);
    // Killed by this run's abort: not a crash of the script.
    if (aborted && process.exitStatus() == QProcess::CrashExit) {
        const QString stopped = port + ": stopped by " + stopReason + ".";
        if (output.isEmpty() || output.endsWith(QLatin1Char('\n')))
            return output + stopped;
        return output + "\n" + stopped;
    }
    if (!output.isEmpty() || scriptSucceeded(process))
        return output;
    // With 16 ports the operator must still see which board to redo.
    const QString ending = process.exitStatus() == QProcess::CrashExit
            ? crashDescription(process)
            : "ended with exit code " + QString::number(process.exitCode());
    return port + ": the flashing script " + ending + " and printed nothing.";
}

void FlashTool::onUartProcessFailedToStart(QProcess *process, QString port)
{
    const HandlerScope scope(handlerDepth);
    if (commandLine)
        printMsg("\n", Red);
    printMsg("Failed to start flashing on port " + port + ": " + process->errorString(), Red);
    countOffPort(process, false);
}

void FlashTool::countOffPort(QProcess *process, bool succeeded)
{
    removeProcess(process);
    processPorts.remove(process);
    // Never deleted while its own signal is being delivered.
    process->deleteLater();
    if (!succeeded)
        runOk = false;
    runningPorts--;

    if (!commandLine) {
        setLogColor(QStringLiteral("black"));
        progress += progressStep;
        setProgress(progress);
    }
    // Port handlers nest inside the event pumps above. Only the outermost one ends the run, once
    // every nested one has shown its progress: the run then ends once, and at 100.
    if (runningPorts != 0 || handlerDepth > 1)
        return;

    printMsg("See 'logs/dbg<COM>.log' file(s) for detailed flash logs\n<COM> is the com port "
             "number",
             Default);
    emit runEnded();
    if (commandLine)
        return;
    setProgress(100);
    flashingFinished(runOk);
}

bool FlashTool::checkScriptPrerequisites(const QString &script, QString &scripts)
{
    if (!checkPython())
        return false;
    scripts = scriptsDir();
    if (scripts.isEmpty())
        return false;
    return scriptPresent(scripts + "/" + script, commandLine);
}

QString FlashTool::flashScript(int method)
{
    return method == Uart ? QStringLiteral("uartFlash.py") : QStringLiteral("jlinkFlash.py");
}

bool FlashTool::scriptPresent(const QString &path, bool commandLine)
{
    if (QFileInfo::exists(path))
        return true;
    printMsg("the flashing script '" + path + "' is missing", Red, commandLine);
    return false;
}

bool FlashTool::checkFlashScript(int method, bool commandLine)
{
    const QString scripts = QCoreApplication::applicationDirPath() + "/" + "scripts";
    return !QFileInfo(scripts).isDir() ||
            scriptPresent(scripts + "/" + flashScript(method), commandLine);
}

void FlashTool::startScript(QProcess *process, const QStringList &arguments)
{
    // Read as it comes, into a bounded tail: a script that prints without end must not take the
    // program's memory with it.
    outputs.insert(process, OutputTail());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        const auto output = outputs.find(process);
        if (output != outputs.end())
            output->append(process->readAllStandardOutput());
    });
    connect(process, &QObject::destroyed, this, [this, process] { outputs.remove(process); });
    process->start(QStringLiteral("python"), arguments, QIODevice::ReadWrite);
    scriptJob.add(process);
}

QString FlashTool::takeScriptOutput(QProcess &process, const QString &who)
{
    OutputTail output = outputs.take(&process);
    output.append(process.readAllStandardOutput());
    return output.text(who);
}

QString FlashTool::ownTerminalRefusal(const QStringList &ports)
{
    for (const QString &port : ports) {
        if (isOwnTerminal(port))
            return "the port '" + port +
                    "' is the terminal that this program runs in: its flashing script would be "
                    "stopped there by the terminal's job control.";
    }
    return QString();
}

QString FlashTool::scriptOutput(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

bool FlashTool::isValidBaudRate(const QString &baudRate)
{
    // Python reads any decimal digit (such as the Arabic-Indic ones) and strips the same white
    // space as QChar. Underscores between digits are left out on purpose: Python before 3.6, which
    // the program still accepts, refuses them.
    const QVector<uint> text = baudRate.toUcs4();
    int begin = 0;
    int end = text.size();
    while (begin < end && QChar::isSpace(text.at(begin)))
        ++begin;
    while (end > begin && QChar::isSpace(text.at(end - 1)))
        --end;
    bool negative = false;
    if (begin < end && (text.at(begin) == '+' || text.at(begin) == '-')) {
        negative = text.at(begin) == '-';
        ++begin;
    }
    if (begin == end)
        return false;
    bool nonZero = false;
    for (int i = begin; i < end; ++i) {
        if (!QChar::isDigit(text.at(i)))
            return false;
        nonZero = nonZero || QChar::digitValue(text.at(i)) != 0;
    }
    return nonZero && !negative;
}

bool FlashTool::scriptSucceeded(const QProcess &process)
{
    return process.error() != QProcess::FailedToStart &&
            process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
