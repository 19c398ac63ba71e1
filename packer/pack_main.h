// quorlin-pack behind its entry point (entry_win32.cpp, entry_posix.cpp):
// self is the program as started and args the rest, all in UTF-8 on every
// system, so names outside the ANSI code page survive on Windows too.
#pragma once
#include <string>
#include <vector>

int runPacker(const std::string& self, const std::vector<std::string>& args);
