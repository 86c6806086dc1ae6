#include "termination.h"

#include <QMetaObject>

#include <atomic>
#include <windows.h>

namespace {

// The console calls its control handler on a thread of its own; the request is handed to the
// main thread as a queued call.
std::atomic<TerminationWatcher *> current(nullptr);
std::atomic<bool> requested(false);
// Set when the watcher goes. The system ends the process as soon as the handler of a console
// close returns, so that handler waits for it, giving the main thread time to end the run.
HANDLE watcherGone = nullptr;
const DWORD closeGraceMs = 4000;

BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    requested = true;
    TerminationWatcher *watcher = current.load();
    if (watcher)
        QMetaObject::invokeMethod(watcher, "onRequest", Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT && watcherGone)
        WaitForSingleObject(watcherGone, closeGraceMs);
    return TRUE;
}

} // namespace

// Windows has no broken-pipe signal: a write to a closed pipe fails by itself.
void ignoreBrokenPipe() { }

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
    requested = false;
    if (!watcherGone)
        watcherGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(watcherGone);
    current = this;
    watching = SetConsoleCtrlHandler(onConsoleControl, TRUE) != FALSE;
}

TerminationWatcher::~TerminationWatcher()
{
    if (watching)
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
    current = nullptr;
    if (watcherGone)
        SetEvent(watcherGone);
}

bool TerminationWatcher::isRequested() const
{
    return requested.load();
}

void TerminationWatcher::onRequest()
{
    emit terminationRequested();
}
