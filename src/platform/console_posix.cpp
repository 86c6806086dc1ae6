#include "console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether standard output and standard error were both open when the program started.
bool outputStreamsWereOpen = true;

bool isClosed(int fd)
{
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

} // namespace

// The lowest free descriptor is the one that a new file gets: a closed standard stream would
// make the lock or an image copy the target of the program's messages.
void openClosedStandardStreams()
{
    outputStreamsWereOpen = !isClosed(STDOUT_FILENO) && !isClosed(STDERR_FILENO);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isClosed(fd))
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// A POSIX process already writes to its caller's terminal, or wherever its streams were
// redirected: there is nothing to attach, only to check that both streams are usable. Like an
// attached console, standard output is then unbuffered, so each progress dot shows at once.
bool attachParentConsole()
{
    if (!outputStreamsWereOpen || fcntl(STDOUT_FILENO, F_GETFD) == -1 ||
        fcntl(STDERR_FILENO, F_GETFD) == -1)
        return false;
    setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}

// The shell prints its prompt by itself once the process has ended.
void postConsoleCarriageReturn() { }
