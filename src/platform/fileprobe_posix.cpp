#include "fileprobe.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileKind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return FileKind::Link;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    return S_ISREG(mode) ? FileKind::Regular : FileKind::Other;
}

// What the descriptor opened at name is; the kind lstat gave when it cannot be opened to look.
FileKind kindWhenOpened(const QByteArray &name, bool followLinks)
{
    // Without O_NONBLOCK a FIFO put here in between would wait for a writer.
    const int fd =
            ::open(name.constData(),
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ENOENT)
            return FileKind::Nothing;
        if (errno == ELOOP && !followLinks)
            return FileKind::Link;
        // Not readable, which its user reports in its own way.
        return errno == EACCES || errno == EPERM ? FileKind::Regular : FileKind::Other;
    }
    struct stat opened;
    const FileKind kind = ::fstat(fd, &opened) == 0 ? kindOfMode(opened.st_mode) : FileKind::Other;
    ::close(fd);
    return kind;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileKind fileKindAt(const QString &path, bool followLinks)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if ((followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        return FileKind::Nothing;
    const FileKind kind = kindOfMode(status.st_mode);
    return kind == FileKind::Regular ? kindWhenOpened(name, followLinks) : kind;
}

QString fileCreationFailure(const QString &path, int bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(
            name.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? QString() : systemReason(errno);
    const QByteArray filler(bytes, '\n');
    int failure = 0;
    qint64 written = 0;
    while (written < filler.size() && failure == 0) {
        const ssize_t count =
                ::write(fd, filler.constData() + written, size_t(filler.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            failure = count == 0 ? ENOSPC : errno;
    }
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    ::unlink(name.constData());
    return failure == 0 ? QString() : systemReason(failure);
}
