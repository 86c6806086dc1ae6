#include "processgroup.h"

#include <csignal>
#include <unistd.h>

ScriptProcess::ScriptProcess(QObject *parent) : QProcess(parent) { }

// Runs in the child between fork and exec.
void ScriptProcess::setupChildProcess()
{
    ::setpgid(0, 0);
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

void ScriptJob::add(QProcess *) { }

void ScriptJob::killAll() { }
