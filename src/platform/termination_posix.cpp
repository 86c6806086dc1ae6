#include "termination.h"

#include "processgroup.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int watchedCount = int(sizeof(watchedSignals) / sizeof(watchedSignals[0]));

// The signal handler may only do async-signal-safe work: it notes the request and writes one byte
// into a socket pair, whose other end a socket notifier reads on the main thread.
int wakeUp[2] = {-1, -1};
volatile std::sig_atomic_t requested = 0;
// The first request's signal and when it came, in milliseconds of the monotonic clock.
volatile std::sig_atomic_t firstSignal = 0;
long long firstRequestMs = 0;
struct sigaction previous[watchedCount];
// Which signals have the watcher's handler: one ignored when the program started (nohup, a
// shell's background job) stays ignored.
bool handled[watchedCount] = {};
const TerminationWatcher *liveWatcher = nullptr;

// A request that is not served within this time may end the process by a second one: the main
// thread is then stuck, and the operator has to be able to stop it without SIGKILL.
const long long secondRequestAfterMs = 1000;

long long monotonicMs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const long long now = monotonicMs();
    if (firstSignal == 0) {
        firstRequestMs = now;
        firstSignal = signalNumber;
    } else if (now - firstRequestMs >= secondRequestAfterMs) {
        // The scripts lead process groups of their own, which the terminal's signals do not
        // reach: they are ended here, or they would flash on without the program.
        killRunningScriptGroups();
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
    requested = 1;
    const char byte = 1;
    // A full socket already holds a wake-up; this byte may then be dropped.
    if (::write(wakeUp[1], &byte, 1) < 0) { }
    errno = savedErrno;
}

// A handler rather than SIG_IGN: an ignored signal stays ignored in the script processes across
// exec, a handled one is reset to its default there.
void onBrokenPipe(int) { }

void setHandler(int signalNumber, void (*handler)(int), struct sigaction *old,
                const sigset_t &blocked)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = blocked;
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, old);
}

// The handler notes the first request's signal and time in two steps: another watched signal
// must not come in between.
sigset_t watchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : watchedSignals)
        sigaddset(&set, signalNumber);
    return set;
}

} // namespace

void ignoreBrokenPipe()
{
    sigset_t none;
    sigemptyset(&none);
    setHandler(SIGPIPE, onBrokenPipe, nullptr, none);
}

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
    ignoreBrokenPipe();
    requested = 0;
    firstSignal = 0;
    liveWatcher = this;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakeUp) != 0) {
        wakeUp[0] = wakeUp[1] = -1;
        return;
    }
    for (int fd : wakeUp) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    QSocketNotifier *reader = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, this);
    connect(reader, &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        while (::read(wakeUp[0], bytes, sizeof bytes) > 0) { }
        onRequest();
    });
    notifier = reader;
    watching = true;
    const sigset_t blocked = watchedSet();
    for (int i = 0; i < watchedCount; ++i) {
        sigaction(watchedSignals[i], nullptr, &previous[i]);
        handled[i] = previous[i].sa_handler != SIG_IGN;
        if (handled[i])
            setHandler(watchedSignals[i], onTerminationSignal, nullptr, blocked);
    }
}

TerminationWatcher::~TerminationWatcher()
{
    if (liveWatcher == this)
        liveWatcher = nullptr;
    if (!watching)
        return;
    for (int i = 0; i < watchedCount; ++i) {
        if (handled[i])
            sigaction(watchedSignals[i], &previous[i], nullptr);
    }
    delete notifier;
    ::close(wakeUp[0]);
    ::close(wakeUp[1]);
    wakeUp[0] = wakeUp[1] = -1;
}

bool TerminationWatcher::isRequested() const
{
    return requested != 0;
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
    switch (firstSignal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    }
    return QString();
}

void TerminationWatcher::onRequest()
{
    emit terminationRequested();
}
