#include "filecopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

// Plain reads and writes in large blocks, for files the kernel cannot copy by itself.
bool copyByBlocks(int in, int out)
{
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, buffer.data(), got))
            return false;
    }
}

bool copyData(int in, int out)
{
#ifdef __linux__
    // The kernel copies inside the page cache (or shares the blocks) without a trip through this
    // process. When it cannot (another file system, a pseudo-file that reports no size), the
    // blocks below take over, as long as nothing was copied yet.
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (copied == 0 && copiedAny)
            return true;
        if (copiedAny)
            return false;
        break;
    }
#endif
    return copyByBlocks(in, out);
}

} // namespace

bool copyFileContents(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info;
    if (::fstat(in, &info) != 0) {
        ::close(in);
        return false;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyData(in, out) && ::fchmod(out, info.st_mode & 0777) == 0;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.constData());
    return ok;
}
