// The Linux launcher's signals, through the Linux seam in a process of the
// test's own: while no child runs (before it starts, or once it has ended,
// reaped or not yet) a termination signal ends the launcher at once by that
// signal, whatever call it waits in, as the shell expects (128 + N).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../os/os.h"
#include "own_process.h"

namespace {

bool noEvent(OsEvent) { return false; }

// Waits until the child has ended without reaping it, as a launcher busy
// with old versions leaves it.
void awaitZombie() {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) return;
        usleep(1000);
    }
}

TEST(PosixSignals, EndTheLauncherAtOnceWhileNoChildRuns) {
    char pattern[] = "/tmp/quorlin-signals-XXXXXX";
    std::string root = mkdtemp(pattern);
    std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool childEnded : {false, true}) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(childEnded ? "after the child ended, " : "before the child starts, ") +
                         strsignal(signal));
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            pid_t launcher = fork();
            if (launcher == 0) {
                close(ready[0]);
                if (!osInstallConsoleHandler(noEvent)) _exit(3);
                if (childEnded) {
                    const char16_t* arguments[] = {u"true"};
                    OsProcess child = osStartProcess(u"/bin/true", arguments, 1, nullptr);
                    if (child == nullptr) _exit(4);
                    awaitZombie();
                }
                if (write(ready[1], "r", 1) != 1) _exit(5);
                // Blocks until a writer comes, which none does; SA_RESTART
                // would take it up again after a handled signal.
                int fd = open(fifo.c_str(), O_RDONLY);
                _exit(fd >= 0 ? 6 : 7);
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            usleep(20000);  // into the open (a signal before it ends it all the same)
            kill(launcher, signal);
            EXPECT_EQ(ownprocess::ending(launcher), 128 + signal);
        }
    }
    unlink(fifo.c_str());
    rmdir(root.c_str());
}

}  // namespace
