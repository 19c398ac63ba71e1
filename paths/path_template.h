// Path templates: UTF-16 text in which {NAME} stands for a run-time value.
// Names (case ignored): TEMP, PROGRAM, PROGRAM_BASE, PROGRAM_DIR, PID, HOME,
// CACHE_DIR, TIME: the variables of the start phase (template_grammar.h);
// any other name, BUILD_ID, VERSION and APP_DIR included, does not expand.
// After TEMP, HOME and CACHE_DIR, backslashes at the end of the output are
// removed.
#pragma once
#include <cstddef>
#include <cstdint>

// How an expansion ended. FAILED: the template names an unknown variable, a
// literal does not fit, or a platform lookup fails (the start reports the
// template). VALUE_UNFIT: a value does not fit, or the process-id marker
// holds no number, which ends a start as a buffer that would overflow does.
// The output then holds what came before the failing step. A class enum, so
// that no caller can read it as the truth value it once was.
// FOLDER_REFUSED: a folder variable's value is missing (its environment
// variable unset or empty) or no absolute path; *refusedVariable names the
// environment variable, so that the start can say which.
enum class ExpansionResult { DONE, FAILED, VALUE_UNFIT, FOLDER_REFUSED };

// Expands into output (capacity units, terminator included). *rootLength:
// how many units of the output the template's leading folder variable gave
// (0 when the template begins with a literal).
[[nodiscard]] ExpansionResult expandPathTemplate(char16_t* output, const char16_t* pathTemplate, uint64_t capacity,
                                                 const char** refusedVariable = nullptr, size_t* rootLength = nullptr);

// A path that does not depend on the current folder: "/..." (Linux), a
// drive's "X:\..." or a share's "\\...".
bool isAbsolutePath(const char16_t* path);
