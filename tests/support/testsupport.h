#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace wztest {

// Lines the program writes to standard error on the command line, as the tests expect them.
namespace consoleLines {
inline const QByteArray pitDone("PIT binary file generated ...\n");
inline const QByteArray uartStarted("Started flashing on Uart... \n");
inline const QByteArray jlinkStarted("Started flashing on Jlink... \n");
inline const QByteArray closing("See 'logs/dbg<COM>.log' file(s) for detailed flash logs\n<COM> is "
                                "the com port number\n");
inline const QByteArray failed("Flashig failed!\n");
} // namespace consoleLines

// What a finished run of the program left behind.
struct RunResult
{
    int exitCode = 0;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// A fresh folder with a copy of WZFlashTool in bin/, so that workFiles/, logs/ and scripts/ of
// one case never meet those of another. The folder is removed with the sandbox.
class Sandbox
{
public:
    explicit Sandbox(bool withScripts = true);

    bool isValid() const { return valid; }
    QString root() const { return dir.path(); }
    QString binDir() const { return dir.path() + "/bin"; }
    QString executable() const { return binDir() + "/WZFlashTool"; }
    QString scriptsDir() const { return binDir() + "/scripts"; }
    QString workFilesDir() const { return binDir() + "/workFiles"; }
    QString logsDir() const { return binDir() + "/logs"; }

    // Writes a file below the sandbox root (folders made as needed) and answers its path.
    QString writeFile(const QString &relativePath, const QByteArray &content) const;

    // The environment of a run: the stand-in python first on PATH, XDG_CONFIG_HOME inside the
    // sandbox.
    QProcessEnvironment environment() const;

    // Runs the copied executable in workingDir (the sandbox root when empty), with input written
    // into its standard input (a pipe), which is then closed.
    RunResult run(const QStringList &arguments, const QProcessEnvironment &env,
                  const QString &workingDir = QString(), int timeoutMs = 60000,
                  const QByteArray &input = QByteArray()) const;
    RunResult run(const QStringList &arguments) const { return run(arguments, environment()); }

private:
    QTemporaryDir dir;
    bool valid = false;
};

// Folder holding the stand-in "python" (and other stand-in programs).
// Waits for the process to end; false, after killing and reaping it, when it has not ended
// within the time.
bool finishOrKill(QProcess &process, int timeoutMs = 60000);

QString standinsDir();

// Reads a whole file; an empty array when it cannot be read.
QByteArray readFile(const QString &path);

// Writes a whole file, making its folders as needed; false when it cannot be written.
bool writeFile(const QString &path, const QByteArray &content);

// Whether the process has ended: gone, or a zombie that only waits for its reaper (an orphan's
// reaper may be a process that never reaps).
bool processEnded(qint64 pid);
// Whether the process ends within the time (ten seconds unless told).
bool processEnds(qint64 pid, int timeoutMs = 10000);

// The rows of a data table over the requests to end a process: an int column "signalNumber" with
// SIGTERM, SIGINT, SIGHUP and SIGQUIT.
void addTerminationSignalRows();
// The name of one of those signals, as the program names a request ("SIGTERM").
QByteArray terminationSignalName(int signalNumber);

} // namespace wztest

#endif // TESTSUPPORT_H
