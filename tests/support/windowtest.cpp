/*
 * Runs the event loop for window tests under a one-minute guard, and checks from outside whether a
 * process still exists.
 */
#include "windowtest.h"

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <signal.h>

namespace wztest {

int execApplication(const std::function<void()> &what)
{
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, qApp, what);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(60000);
    const int status = QCoreApplication::exec();
    guard.stop();
    QApplication::setQuitOnLastWindowClosed(true);
    return status;
}

bool processGone(qint64 pid)
{
    // Signal 0 sends nothing and only probes. Only ESRCH counts as gone, so EPERM still means
    // alive.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace wztest
