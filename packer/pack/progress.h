// Progress of a long compression on standard error: the payload stream
// compressed of its size, files read, the rate and the time left, redrawn in
// place at most a few times a second. Silent when
// standard error is not a terminal.
#pragma once
#include <chrono>
#include <functional>

#include "payload_writer.h"

namespace quorlin {

bool standardErrorIsTerminal();
std::function<void(const PackProgress&)> terminalProgress();
void endProgressLine();

}  // namespace quorlin
