/*
 * Redraws one progress line on standard error: terminalProgress returns the callback that draws
 * it, and endProgressLine closes it with a newline, if one was drawn, so that later output starts
 * on a fresh line.
 */
#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace quorlin {

bool standardErrorIsTerminal() { return isatty(2) != 0; }

static bool lineDrawn = false;

std::function<void(const PackProgress&)> terminalProgress() {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    // One second back, so the first call draws at once.
    auto lastDraw = start - std::chrono::seconds(1);
    return [start, lastDraw](const PackProgress& progress) mutable {
        auto now = Clock::now();
        bool done = progress.filesDone == progress.filesTotal;
        if (!done && now - lastDraw < std::chrono::milliseconds(200)) return;
        lastDraw = now;
        double seconds = std::chrono::duration<double>(now - start).count();
        double megabytes = progress.bytesDone / 1e6;
        // The carriage return overwrites the previous line, and the trailing spaces cover what a
        // slightly longer one left.
        fprintf(stderr, "\r  %.1f of %.1f MB, %zu of %zu files, %.1f MB/s   ", megabytes, progress.bytesTotal / 1e6,
                progress.filesDone, progress.filesTotal, seconds > 0 ? megabytes / seconds : 0.0);
        lineDrawn = true;
    };
}

void endProgressLine() {
    if (lineDrawn) fputc('\n', stderr);
    lineDrawn = false;
}

}  // namespace quorlin
