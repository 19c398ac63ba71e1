// A step run in a process of its own, as a launcher runs it, so that a step
// that would wait for good (an open of a FIFO, a signal that does not end
// it) fails the test instead of hanging the suite.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ownprocess {

// How the process ended: its exit code (0 when `step` returned true, 1 when
// false), 128 + N for a death by signal N, or HUNG when it had not ended
// after a minute (it is then killed). The guard only catches a hang: a step
// that works ends in milliseconds.
constexpr int HUNG = -1;

inline int ending(pid_t pid) {
    for (int waited = 0; waited < 6000; waited++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return HUNG;
}

inline int run(const std::function<bool()>& step) {
    pid_t pid = fork();
    if (pid == 0) _exit(step() ? 0 : 1);
    return ending(pid);
}

}  // namespace ownprocess
