#include "windowtest.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <signal.h>

namespace wztest {

void prepareWindowTests()
{
    // Lives until the process ends, like the store it holds.
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("PATH", (standinsDir() + ":").toLocal8Bit() + qgetenv("PATH"));
}

int execApplication(const std::function<void()> &what)
{
    QTimer::singleShot(0, qApp, what);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(60000);
    const int status = QCoreApplication::exec();
    guard.stop();
    // Closing the last window may have posted a request to quit, which would end the next loop
    // at once; one more round delivers it here, and the loop's end clears the quit mark.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return status;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace wztest
