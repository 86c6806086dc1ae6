#include "console.h"

#include <fcntl.h>
#include <unistd.h>

// A POSIX process already writes to its caller's terminal, or wherever its streams were
// redirected: there is nothing to attach, only to check that both streams are usable.
bool attachParentConsole()
{
    return fcntl(STDOUT_FILENO, F_GETFD) != -1 && fcntl(STDERR_FILENO, F_GETFD) != -1;
}

// The shell prints its prompt by itself once the process has ended.
void postConsoleCarriageReturn() { }
