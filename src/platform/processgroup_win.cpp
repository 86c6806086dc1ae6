#include "processgroup.h"

#include <windows.h>

ScriptProcess::ScriptProcess(QObject *parent) : QProcess(parent) { }

// Not called on Windows.
void ScriptProcess::setupChildProcess() { }

// What the script started is ended with the run's job.
void killScriptTree(QProcess *process)
{
    process->kill();
}

// A process ended from outside, or by an exception, has an exit code that reads best in
// hexadecimal (0xC0000005).
QString crashDescription(const QProcess &process)
{
    return "crashed with exit code 0x" +
            QString::number(quint32(process.exitCode()), 16).toUpper().rightJustified(8, '0');
}

ScriptJob::ScriptJob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return;
    }
    handle = job;
}

ScriptJob::~ScriptJob()
{
    if (handle)
        CloseHandle(HANDLE(handle));
}

// The script is added right after its start: it has not started anything of its own by then,
// since a Python script takes far longer to come up than this call.
void ScriptJob::add(QProcess *process)
{
    const qint64 pid = process->processId();
    if (!handle || pid <= 0)
        return;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!child)
        return;
    AssignProcessToJobObject(HANDLE(handle), child);
    CloseHandle(child);
}

void ScriptJob::killAll()
{
    if (handle)
        TerminateJobObject(HANDLE(handle), 1);
}
