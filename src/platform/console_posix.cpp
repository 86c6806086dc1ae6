#include "console.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// A POSIX process already writes to its caller's terminal, or wherever its streams were
// redirected: there is nothing to attach, only to check that both streams are usable. Like an
// attached console, standard output is then unbuffered, so each progress dot shows at once.
bool attachParentConsole()
{
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 || fcntl(STDERR_FILENO, F_GETFD) == -1)
        return false;
    setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}

// The shell prints its prompt by itself once the process has ended.
void postConsoleCarriageReturn() { }
