#include "processgroup.h"

#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// The process groups of the scripts that run now, for the signal handler to read without a lock:
// each slot holds a group's id or 0. Written on the main thread only; a slot is one atomic write.
// Beyond this many scripts at once a group is not listed; on Linux it still dies with the program.
const int groupSlotCount = 1024;
volatile std::sig_atomic_t runningGroups[groupSlotCount] = {};

void listGroup(pid_t group)
{
    for (int i = 0; i < groupSlotCount; ++i) {
        if (runningGroups[i] == 0) {
            runningGroups[i] = group;
            return;
        }
    }
}

void unlistGroup(pid_t group)
{
    for (int i = 0; i < groupSlotCount; ++i) {
        if (runningGroups[i] == group)
            runningGroups[i] = 0;
    }
}

// The program's pid, noted before any fork: the child compares its parent with it.
pid_t programPid = 0;

} // namespace

ScriptProcess::ScriptProcess(QObject *parent) : QProcess(parent)
{
    programPid = ::getpid();
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ScriptProcess::onEnded);
    connect(this, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onEnded();
    });
}

ScriptProcess::~ScriptProcess()
{
    onEnded();
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ScriptProcess::setupChildProcess()
{
    ::setpgid(0, 0);
#ifdef __linux__
    // A program killed outright (SIGKILL, a crash) takes its script with it. The program may have
    // died already between the fork and this call: the child then has another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != programPid)
        ::_exit(127);
#endif
}

// A group is listed from its start until its leader has been reaped: after that its id may be
// taken by an unrelated process.
void ScriptProcess::noteStarted()
{
    const qint64 pid = processId();
    if (pid <= 0 || group == pid)
        return;
    onEnded();
    group = pid;
    listGroup(pid_t(group));
}

void ScriptProcess::onEnded()
{
    if (group != 0)
        unlistGroup(pid_t(group));
    group = 0;
}

void killScriptTree(QProcess *process)
{
    const qint64 pid = process->processId();
    // The group's id is its leader's pid; a script that has ended leads no group any more, and
    // its processes left over are killed all the same.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process->kill();
}

void killRunningScriptGroups()
{
    for (int i = 0; i < groupSlotCount; ++i) {
        const pid_t group = pid_t(runningGroups[i]);
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
}

namespace {

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGKILL:
        return "SIGKILL";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGUSR2:
        return "SIGUSR2";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGALRM:
        return "SIGALRM";
    case SIGTERM:
        return "SIGTERM";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    }
    return nullptr;
}

} // namespace

// A process ended by a signal reports the signal's number as its exit code.
QString crashDescription(const QProcess &process)
{
    const int signalNumber = process.exitCode();
    QString text = "was ended by signal " + QString::number(signalNumber);
    if (const char *name = signalName(signalNumber))
        text += QStringLiteral(" (") + QLatin1String(name) + QLatin1Char(')');
    return text;
}

ScriptJob::ScriptJob() { }

ScriptJob::~ScriptJob() { }

// The script runs already; its group is listed for the handler of a second stop request.
void ScriptJob::add(QProcess *process)
{
    if (ScriptProcess *script = dynamic_cast<ScriptProcess *>(process))
        script->noteStarted();
}

void ScriptJob::killAll() { }
