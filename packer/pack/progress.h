// Progress of a long compression on standard error: the payload stream
// compressed of its size, files read, the rate and the time left, redrawn in
// place at most a few times a second on a terminal, or written as plain
// lines every few seconds (for a CI log).
#pragma once
#include <chrono>
#include <functional>

#include "../os/system.h"
#include "payload_writer.h"

namespace quorlin {

std::function<void(const PackProgress&)> progressReport(bool plainLines);
void endProgressLine();

}  // namespace quorlin
