#include "filesizelimit.h"

#include <csignal>

namespace {

// A handler rather than SIG_IGN: an ignored signal stays ignored in the script processes across
// exec, a handled one is reset to its default there.
void onFileSizeLimit(int) { }

} // namespace

void failWritesPastFileSizeLimit()
{
    struct sigaction action = {};
    action.sa_handler = onFileSizeLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
}
