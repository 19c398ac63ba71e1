// Every message the launcher writes, and the ways it ends after one.
// Plain messages go to standard output with a line end added; messages that
// carry a path or a system error go to standard error. A windowed launcher
// whose standard output and error lead nowhere shows each in a message box
// as well. Exit code 2 follows
// every reported failure (through the runtime's exit, so standard output is
// flushed).
#pragma once
#include <cstddef>
#include <cstdint>

#define MESSAGE_NO_HANDLER "Error, failed to register signal handler."
#define MESSAGE_NO_HEADER "Error, couldn't find attached data header."
#define MESSAGE_NO_MEMORY "Error, couldn't allocate memory."
#define MESSAGE_DECODE_FAILED "Error, couldn't decode attached data."
#define MESSAGE_WRITE_FAILED "Error, couldn't unpack file to target path."
#define MESSAGE_LAUNCH_FAILED "Error, couldn't launch child"
#define MESSAGE_BAD_FIXED_ARGUMENTS "Error, couldn't read the application's fixed arguments."

// The launcher's own exit codes; after a normal run it ends with the child's.
// An abnormal termination (a bounded buffer that would overflow, a template
// that does not expand) ends with the C runtime's status instead (3).
constexpr int EXIT_CHILD_CODE_UNREADABLE = 1;  // the child ended, but its code could not be read
constexpr int EXIT_REPORTED_FAILURE = 2;
// The user closed the progress window: the start was cancelled and the
// application never ran (the system's own code for an operation the user
// cancelled).
constexpr int EXIT_CANCELLED = 1223;

[[noreturn]] void failWithMessage(const char* message);
// "<text> ([Error <code>] <system text>)" on standard error.
void reportSystemError(const char* text, int32_t code);
[[noreturn]] void failWithSystemError(const char* text, int32_t code);
[[noreturn]] void reportSpecExpansionFailure(const char16_t* pathTemplate);
[[noreturn]] void failToOpenForWriting(const char16_t* path);
// A main program whose path is too long for the system to start it.
[[noreturn]] void failChildPathTooLong(const char16_t* path);
// A child command line of `units` units, over what the system allows.
[[noreturn]] void failCommandLineTooLong(size_t units);
// An in-use mark that another program than a launcher holds alone.
[[noreturn]] void failMarkHeldElsewhere(const char16_t* unpackDirectory);
// The message and ending for a failure the unpacking reported.
struct UnpackFailure;
[[noreturn]] void failToUnpack(const UnpackFailure* failure);
// A cancelled start: one line on standard error and EXIT_CANCELLED, never a
// box (the user just asked for it).
[[noreturn]] void endCancelledStart();

// The application's name as windows title it: the application resource's,
// else the executable's own name without ".exe".
const char16_t* applicationTitle();
// The progress window's line: `custom` when it is not empty, else
// "Preparing NAME for its first start...". Cut to capacity units.
void writeStartWindowText(const char16_t* custom, char16_t* text, size_t capacity);
