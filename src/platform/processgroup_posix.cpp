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

ScriptJob::ScriptJob() { }

ScriptJob::~ScriptJob() { }

void ScriptJob::add(QProcess *) { }

void ScriptJob::killAll() { }
