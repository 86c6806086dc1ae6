#include "termination.h"

#include <QWinEventNotifier>

#include <atomic>
#include <windows.h>

namespace {

// The console calls its control handler on a thread of its own, at any time, also while the main
// thread destroys the watcher: removing the handler does not wait for a call already under way.
// So the handler touches no object. It notes the request in atomics and signals a kernel event,
// which a notifier on the main thread turns into the watcher's signal. The two events are made
// once and never closed, so a late call of the handler still finds them.
HANDLE requestEvent = nullptr;
// Set when the watcher goes. The system ends the process as soon as the handler of a console
// close, a log-off or a shutdown returns, so that handler waits for it, giving the main thread
// time to end the run.
HANDLE watcherGone = nullptr;
const DWORD closeGraceMs = 4000;
// A second request this long after the first ends the process at once.
const ULONGLONG secondRequestMs = 1000;

// The tick count of the first request since the watcher was made (never 0 once set), and the
// request's name, as an index into requestNames (0 while none has come).
std::atomic<ULONGLONG> firstRequestTick(0);
std::atomic<int> firstRequestName(0);
const char *const requestNames[] = {"",        "Ctrl+C",  "Ctrl+Break", "console close",
                                    "log-off", "shutdown"};

TerminationWatcher *liveWatcher = nullptr; // the main thread's alone

int requestIndex(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        return 1;
    case CTRL_BREAK_EVENT:
        return 2;
    case CTRL_CLOSE_EVENT:
        return 3;
    // A console program is ended by the system after these as after a console close: the run
    // ends in order within the same grace.
    case CTRL_LOGOFF_EVENT:
        return 4;
    case CTRL_SHUTDOWN_EVENT:
        return 5;
    default:
        return 0;
    }
}

BOOL WINAPI onConsoleControl(DWORD type)
{
    const int request = requestIndex(type);
    if (request == 0)
        return FALSE;
    const ULONGLONG now = qMax<ULONGLONG>(GetTickCount64(), 1);
    ULONGLONG first = 0;
    if (firstRequestTick.compare_exchange_strong(first, now)) {
        firstRequestName = request;
    } else if (now - first >= secondRequestMs) {
        // The next handler, the system's default one, ends the process.
        return FALSE;
    }
    SetEvent(requestEvent);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(watcherGone, closeGraceMs);
    return TRUE;
}

} // namespace

// Windows has no broken-pipe signal: a write to a closed pipe fails by itself.
void ignoreBrokenPipe() { }

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
    firstRequestTick = 0;
    firstRequestName = 0;
    liveWatcher = this;
    // Made here only while no handler was ever in place, so no handler reads them meanwhile.
    // Auto-reset: the notifier's wait takes the event back to unsignalled.
    if (!requestEvent)
        requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!watcherGone)
        watcherGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!requestEvent || !watcherGone)
        return;
    ResetEvent(requestEvent);
    ResetEvent(watcherGone);
    QWinEventNotifier *reader = new QWinEventNotifier(requestEvent, this);
    connect(reader, &QWinEventNotifier::activated, this, &TerminationWatcher::onRequest);
    notifier = reader;
    watching = SetConsoleCtrlHandler(onConsoleControl, TRUE) != FALSE;
}

TerminationWatcher::~TerminationWatcher()
{
    if (watching)
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
    delete notifier;
    notifier = nullptr;
    liveWatcher = nullptr;
    if (watcherGone)
        SetEvent(watcherGone);
}

bool TerminationWatcher::isRequested() const
{
    return firstRequestTick.load() != 0;
}

bool TerminationWatcher::requestPending()
{
    return liveWatcher && liveWatcher->isRequested();
}

QString TerminationWatcher::pendingRequestName()
{
    return liveWatcher ? liveWatcher->requestName() : QString();
}

QString TerminationWatcher::requestName() const
{
    return QString::fromLatin1(requestNames[firstRequestName.load()]);
}

void TerminationWatcher::onRequest()
{
    emit terminationRequested();
}
