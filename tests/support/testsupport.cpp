/*
 * Process-level test support: Sandbox copies the built WZFlashTool, and optionally the source
 * scripts folder, into a temporary bin folder. It writes files beneath that folder and runs the
 * copy with standins first on PATH and a private config folder. Free helpers read and write whole
 * files, wait for or kill processes, check through /proc whether a pid has ended, and supply
 * termination-signal rows for data-driven tests.
 */
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace wztest {

namespace {

// Copies depth first, hidden entries included, and stops at the first failure; QFile::copy does
// not overwrite, so an existing target also counts as a failure.
bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries =
            source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

Sandbox::Sandbox(bool withScripts)
{
    // Every step must succeed for valid to become true; a failed step leaves the sandbox invalid,
    // with whatever was made so far.
    if (!dir.isValid() || !QDir().mkpath(binDir()))
        return;
    if (!QFile::copy(QStringLiteral(WZ_EXECUTABLE), executable()))
        return;
    if (withScripts && !copyTree(QStringLiteral(WZ_SOURCE_DIR) + "/scripts", scriptsDir()))
        return;
    valid = true;
}

QString Sandbox::writeFile(const QString &relativePath, const QByteArray &content) const
{
    const QString path = dir.path() + "/" + relativePath;
    // Qualified because the member of the same name hides the free function; an empty result
    // signals failure.
    return wztest::writeFile(path, content) ? path : QString();
}

QProcessEnvironment Sandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", standinsDir() + ":" + env.value("PATH"));
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("WZ_REAL_PYTHON", QStringLiteral(WZ_HOST_PYTHON3));
    return env;
}

RunResult Sandbox::run(const QStringList &arguments, const QProcessEnvironment &env,
                       const QString &workingDir, int timeoutMs, const QByteArray &input) const
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDir.isEmpty() ? dir.path() : workingDir);
    process.start(executable(), arguments);
    // Closing the write channel after the input gives the program end of file on its standard
    // input.
    process.write(input);
    process.closeWriteChannel();
    result.crashed = !finishOrKill(process, timeoutMs);
    result.exitCode = process.exitCode();
    // A run counts as crashed when it was killed after the timeout or ended abnormally; exitCode
    // is read either way.
    result.crashed = result.crashed || process.exitStatus() == QProcess::CrashExit;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool finishOrKill(QProcess &process, int timeoutMs)
{
    if (process.waitForFinished(timeoutMs))
        return true;
    process.kill();
    // The unbounded wait after kill reaps the process, so it leaves no zombie.
    process.waitForFinished();
    return false;
}

QString standinsDir()
{
    return QStringLiteral(WZ_TESTS_DIR) + "/standins";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(content) == content.size();
}

bool processEnded(qint64 pid)
{
    // ESRCH means no such process; other errors, such as EPERM, fall through to the /proc check.
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return true;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray stat = readFile("/proc/" + QString::number(pid) + "/stat");
    // The last ')' closes the name: for "42 (a) b) Z 1" the state is two characters after it, 'Z'.
    // An unreadable stat gives '\0', which counts as still running.
    const int end = stat.lastIndexOf(')');
    const char state = end < 0 || end + 2 >= stat.size() ? '\0' : stat.at(end + 2);
    // 'Z' is a zombie and 'X' a dead process.
    return state == 'Z' || state == 'X';
}

bool processEnds(qint64 pid, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!processEnded(pid)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Polls every 10 ms.
        QThread::msleep(10);
    }
    return true;
}

void addTerminationSignalRows()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("TERM") << int(SIGTERM);
    QTest::newRow("INT") << int(SIGINT);
    QTest::newRow("HUP") << int(SIGHUP);
    QTest::newRow("QUIT") << int(SIGQUIT);
}

QByteArray terminationSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    }
    // Other numbers come back as their decimal text, so 9 gives "9".
    return QByteArray::number(signalNumber);
}

} // namespace wztest
