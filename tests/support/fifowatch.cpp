#include "fifowatch.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wztest {

FifoWatch::FifoWatch(const QString &fifoPath) : path(fifoPath)
{
    const QByteArray name = QFile::encodeName(path);
    valid = ::mkfifo(name.constData(), 0600) == 0;
    if (!valid)
        return;
    // Opening for writing without waiting succeeds once a reader has the FIFO open, also one
    // that still waits in its open for a writer, which this open then releases.
    writer = std::thread([this, name] {
        while (!released) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
                return;
            }
            ::usleep(2000);
        }
    });
}

FifoWatch::~FifoWatch()
{
    wasOpened();
    // Also after a failed check: a FIFO left behind would block the next case.
    if (valid)
        QFile::remove(path);
}

bool FifoWatch::wasOpened()
{
    if (writer.joinable()) {
        released = true;
        writer.join();
    }
    return opened;
}

} // namespace wztest
