#include "progress.h"

#include <cstdio>

namespace quorlin {

static bool lineDrawn = false;

// The time left is the stream still to compress at the rate so far: reading
// runs ahead of the compressor, so only the compressed bytes measure the work.
std::function<void(const PackProgress&)> progressReport(bool plainLines) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto lastDraw = start - std::chrono::seconds(1);
    int lastWidth = 0;
    // A log keeps every line: one every few seconds is enough there.
    auto interval = plainLines ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(200);
    return [start, lastDraw, lastWidth, interval, plainLines](const PackProgress& progress) mutable {
        auto now = Clock::now();
        bool done = progress.streamCompressed >= progress.streamTotal;
        if (!done && now - lastDraw < interval) return;
        lastDraw = now;
        double seconds = std::chrono::duration<double>(now - start).count();
        double rate = seconds > 0 ? progress.streamCompressed / seconds : 0.0;
        char left[32] = "";
        if (!done && rate > 0 && seconds >= 1) {
            double remaining = (double)(progress.streamTotal - progress.streamCompressed) / rate;
            if (remaining >= 60) snprintf(left, sizeof left, ", %d min %02d s left", (int)remaining / 60, (int)remaining % 60);
            else snprintf(left, sizeof left, ", %d s left", (int)remaining + 1);
        }
        char line[160];
        int width = snprintf(line, sizeof line, "  %.1f of %.1f MB compressed, %zu of %zu files read, %.1f MB/s%s",
                             progress.streamCompressed / 1e6, progress.streamTotal / 1e6, progress.filesDone,
                             progress.filesTotal, rate / 1e6, left);
        if (plainLines) {
            fprintf(stderr, "%s\n", line);
            return;
        }
        // Spaces over what a longer line before left behind.
        fprintf(stderr, "\r%s%*s", line, lastWidth > width ? lastWidth - width : 0, "");
        lastWidth = width;
        lineDrawn = true;
    };
}

void endProgressLine() {
    if (lineDrawn) fputc('\n', stderr);
    lineDrawn = false;
}

}  // namespace quorlin
