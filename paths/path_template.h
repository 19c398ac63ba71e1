// Path templates: UTF-16 text in which {NAME} stands for a run-time value.
// Names (case ignored): TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME,
// CACHE_DIR, TIME. After TEMP, HOME and CACHE_DIR, backslashes at the end of
// the output are removed.
#pragma once
#include <cstdint>

// Expands into output (capacity units, terminator included). False when the
// template names an unknown variable, a literal does not fit, or a platform
// lookup fails; a value that does not fit ends the process.
bool expandPathTemplate(char16_t* output, const char16_t* pathTemplate, uint64_t capacity);
