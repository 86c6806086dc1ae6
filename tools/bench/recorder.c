/* Stands in for "python" in front of the real scripts without a Python start of its own: notes,
 * on the monotonic clock, when each run began and ended, its peak memory, its wait status and its
 * first argument, and in between runs Debian's python3 with the same arguments. The program's
 * runs and the scripts started alone go through it alike, so both pay the same. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t child;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The script ends with its stand-in, so that a program that ends this one leaves no orphan. */
static void forward(int signum)
{
    if (child > 0)
        kill(child, signum);
}

static void record(const char *records, double started, double ended, long maxrss, int status,
                   const char *first)
{
    char line[8192];
    int length = snprintf(line, sizeof line, "%.9f %.9f %ld %d %s\n", started, ended, maxrss,
                          status, first);
    if (length >= (int)sizeof line)
        length = (int)sizeof line - 1;
    int fd = open(records, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, (size_t)length) < 0) { }
        close(fd);
    }
}

int main(int argc, char **argv)
{
    const double started = now();
    const char *records = getenv("WZBENCH_SCRIPTS");
    const char *first = argc > 1 ? argv[1] : "";
    /* With WZBENCH_EXIT_AT_ONCE a script run (not the version check) is only noted: no Python
     * starts, so the program's own start loop is timed without their CPU load beside it. */
    if (getenv("WZBENCH_EXIT_AT_ONCE") && strcmp(first, "--version") != 0) {
        if (records)
            record(records, started, started, 0, 0, first);
        return 0;
    }
    child = fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        argv[0] = "/usr/bin/python3";
        execv(argv[0], argv);
        _exit(127);
    }
    signal(SIGTERM, forward);
    signal(SIGINT, forward);
    signal(SIGHUP, forward);
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) { }
    const double ended = now();
    if (records)
        record(records, started, ended, usage.ru_maxrss, status, first);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
