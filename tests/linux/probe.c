/* The main program the Linux launcher's tests pack: it shows what it was
   given and ends as it is asked to.
     args            each argument after this one, NUL-terminated, on stdout
     env NAME...     NAME=value (or NAME unset) lines
     exit N          ends with code N
     signal N        ends by signal N
     wait FILE       writes its pid to FILE, then waits for SIGINT or SIGTERM
                     (ends with 100 + N, after writing "got N" to FILE.got)
     sleep FILE      writes its pid to FILE and sleeps until killed
     count FILE      writes its pid to FILE, waits for SIGINT, counts those
                     that arrive within 300 ms of the first, and ends with
                     100 + their count */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* gotFile;
static volatile sig_atomic_t got;

static volatile sig_atomic_t count;

static void onSignal(int signal) { got = signal; }
static void onCount(int signal) { (void)signal; count++; }

static void writePid(const char* file) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", file);
    FILE* out = fopen(temporary, "w");
    if (out == NULL) exit(90);
    fprintf(out, "%d\n", (int)getpid());
    fclose(out);
    rename(temporary, file);  /* whole or not at all, for the test that polls it */
}

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const char* mode = argv[1];
    if (strcmp(mode, "args") == 0) {
        for (int i = 2; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
        return 0;
    }
    if (strcmp(mode, "env") == 0) {
        for (int i = 2; i < argc; i++) {
            const char* value = getenv(argv[i]);
            if (value) printf("%s=%s\n", argv[i], value);
            else printf("%s unset\n", argv[i]);
        }
        return 0;
    }
    if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
    if (strcmp(mode, "signal") == 0 && argc > 2) {
        fflush(stdout);
        signal(atoi(argv[2]), SIG_DFL);
        raise(atoi(argv[2]));
        return 91;
    }
    if (strcmp(mode, "wait") == 0 && argc > 2) {
        gotFile = argv[2];
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onSignal;
        sigaction(SIGINT, &action, NULL);
        sigaction(SIGTERM, &action, NULL);
        writePid(argv[2]);
        while (!got) pause();
        char name[4096];
        snprintf(name, sizeof name, "%s.got", gotFile);
        FILE* out = fopen(name, "a");
        if (out) {
            fprintf(out, "got %d\n", (int)got);
            fclose(out);
        }
        return 100 + got;
    }
    if (strcmp(mode, "count") == 0 && argc > 2) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = onCount;
        sigaction(SIGINT, &action, NULL);
        writePid(argv[2]);
        while (!count) pause();
        struct timespec rest = {0, 300000000};
        while (nanosleep(&rest, &rest) != 0) {
        }
        return 100 + count;
    }
    if (strcmp(mode, "sleep") == 0 && argc > 2) {
        writePid(argv[2]);
        for (;;) pause();
    }
    return 92;
}
