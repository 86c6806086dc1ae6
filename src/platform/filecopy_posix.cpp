#include "filecopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The most that one step of the copy moves before the stop check is asked again.
const qint64 copyBlockSize = 8 * 1024 * 1024;

// Whether to stop before the next block: asked only between two blocks, when some bytes are
// copied and more than the probe for a grown source (the last of limit) are still to come.
bool stopNow(qint64 copied, qint64 limit, const std::function<bool()> &stop)
{
    return copied > 0 && copied + 1 < limit && stop && stop();
}

bool writeAll(int out, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(out, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Plain reads and writes in large blocks, for files the kernel cannot copy by itself. Copies at
// most limit bytes and adds them to copied; false on an error or a stop.
bool copyByBlocks(int in, int out, qint64 limit, qint64 &copied, const std::function<bool()> &stop)
{
    std::vector<char> buffer(1024 * 1024);
    while (copied < limit) {
        if (stopNow(copied, limit, stop))
            return false;
        const size_t wanted = size_t(qMin<qint64>(qint64(buffer.size()), limit - copied));
        const ssize_t got = ::read(in, buffer.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, buffer.data(), got))
            return false;
        copied += got;
    }
    return true;
}

// Copies until the end of in, or until limit bytes are copied, and answers how many were copied
// (-1 on an error or a stop).
qint64 copyData(int in, int out, qint64 limit, const std::function<bool()> &stop)
{
    qint64 copied = 0;
#ifdef __linux__
    // The kernel copies inside the page cache (or shares the blocks) without a trip through this
    // process. When it cannot (another file system, a pseudo-file that reports no size), the
    // blocks below take over, as long as nothing was copied yet.
    while (copied < limit) {
        if (stopNow(copied, limit, stop))
            return -1;
        const ssize_t got = ::copy_file_range(
                in, nullptr, out, nullptr, size_t(qMin<qint64>(copyBlockSize, limit - copied)), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            copied += got;
            continue;
        }
        if (got == 0 && copied > 0)
            return copied;
        if (copied > 0)
            return -1;
        break;
    }
    if (copied > 0)
        return copied;
#endif
    return copyByBlocks(in, out, limit, copied, stop) ? copied : -1;
}

bool sameState(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
            a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

void (*copyFileContentsPause)(const QString &source) = nullptr;

bool copyFileContents(const QString &source, const QString &destination, qint64 expectedSize,
                      const std::function<bool()> &stop)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; regular files ignore it.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat before;
    if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode) ||
        (expectedSize >= 0 && before.st_size != expectedSize)) {
        ::close(in);
        return false;
    }
    const qint64 size = before.st_size;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // One byte more than the size is asked for, so that a source that grew is noticed.
    bool ok =
            copyData(in, out, size + 1, stop) == size && ::fchmod(out, before.st_mode & 0777) == 0;
    if (copyFileContentsPause)
        copyFileContentsPause(source);
    struct stat after;
    ok = ::fstat(in, &after) == 0 && sameState(before, after) && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.constData());
    return ok;
}
