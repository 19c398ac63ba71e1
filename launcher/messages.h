// Every message the launcher writes, and the ways a start ends after one.
// This is where failures are decided: the functions below the run sequence
// return theirs (the unpacking as an UnpackFailure, the rest through their
// results), the run sequence hands each here, and the one switch in
// endFailedStart words it and picks its ending. Plain messages go to
// standard output with a line end added; messages that carry a path or a
// system error go to standard error. A windowed launcher whose standard
// output and error lead nowhere shows each in a message box as well.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../paths/wide_string.h"
#include "../payload/build_record_format.h"

#define MESSAGE_NO_HANDLER "Error, failed to register signal handler."
#define MESSAGE_NO_HEADER "Error, couldn't find attached data header."
#define MESSAGE_NO_MEMORY "Error, couldn't allocate memory."
#define MESSAGE_DECODE_FAILED "Error, couldn't decode attached data."
#define MESSAGE_WRITE_FAILED "Error, couldn't unpack file to target path."
#define MESSAGE_LAUNCH_FAILED "Error, couldn't launch child"
#define MESSAGE_BAD_FIXED_ARGUMENTS "Error, couldn't read the application's fixed arguments."

// The launcher's exit codes; after a normal run it ends with the child's.
constexpr int EXIT_CHILD_CODE_UNREADABLE = 1;  // the child ended, but its code could not be read
// A reported failure, given through the runtime's exit (standard output is
// flushed).
constexpr int EXIT_REPORTED_FAILURE = 2;
// An abnormal termination (osAbort): a bounded buffer that would overflow,
// without a message, or a template that does not expand, after its message.
// The same code on both systems: the Windows runtime's for an abort, which
// the Linux seam gives too.
constexpr int EXIT_ABNORMAL = 3;
// The user closed the progress window: the start was cancelled and the
// application never ran (the system's own code for an operation the user
// cancelled).
constexpr int EXIT_CANCELLED = 1223;

// The application's name as windows title it (applicationTitle), found
// again by each caller in its own room: the window threads have theirs.
struct ApplicationTitle {
    ApplicationIdentity application;
    WidePath executable;
};

// A message with a path of 4,095 units in UTF-8 (see toUtf8) and its words.
constexpr size_t MESSAGE_CAPACITY = 4 * 4096 + 512;

// The room a start's messages are worded in, owned by the run sequence (a
// test that words one brings its own).
struct Messages {
    char formatted[MESSAGE_CAPACITY];
    char text[MESSAGE_CAPACITY];  // shown in a box: without its line end
    char lead[MESSAGE_CAPACITY];  // the words before a system error's code and text
    char utf8[4 * 4096 + 1];      // a path of 4,095 units needs at most 3 bytes a unit
    ApplicationTitle title;
};

// Why a start ends before its child's exit code is known.
enum StartFailureKind {
    FAILURE_PATH_TOO_LONG,          // a path or text would not fit its buffer: no message, abnormal
    FAILURE_OWN_PATH_UNKNOWN,       // the launcher's own path, for the command line, cannot be read: likewise
    FAILURE_FIRST_ARGUMENT_UNREAD,  // the Linux launcher's argv[0] could not be converted (no memory): likewise
    FAILURE_TEMPLATE_UNEXPANDED,    // path: the template that did not expand; its message, then abnormal
    FAILURE_NO_HANDLER,             // the console handler could not be installed
    FAILURE_NO_HEADER,              // no payload, or one without its header
    FAILURE_BAD_FIXED_ARGUMENTS,
    FAILURE_NO_MEMORY,
    FAILURE_DECODE_FAILED,          // the payload is damaged, or holds a refused name
    FAILURE_OPEN_FAILED,            // path: the file that could not be opened for writing
    FAILURE_WRITE_FAILED,           // systemError: why a write failed
    FAILURE_LAUNCH_FAILED,          // systemError: why the child (or its command line) could not be made
    FAILURE_CHILD_PATH_TOO_LONG,    // path: the main program, too long to be started from
    FAILURE_COMMAND_LINE_TOO_LONG,  // units: what the child's command line would take
    FAILURE_MARK_HELD_ELSEWHERE,    // path: the unpack directory, whose in-use mark another program holds alone
    FAILURE_CANCELLED,              // the user closed the progress window
    FAILURE_FOLDER_VARIABLE_REFUSED,  // path: the template, one of whose folder variables has no absolute value
    FAILURE_FOLDER_NOT_OWN,         // path: a folder of the unpack directory another user owns or may change
    FAILURE_NO_LOCK,                // path: the unpack directory; systemError: why its lock could not be made
};

struct StartFailure {
    StartFailureKind kind;
    int32_t systemError;
    const char16_t* path;
    size_t units;
};

// Words the failure (or not) and ends the process as its kind asks.
[[noreturn]] void endFailedStart(Messages* m, const StartFailure* failure);
[[noreturn]] void endFailedStart(Messages* m, StartFailureKind kind, int32_t systemError = 0,
                                 const char16_t* path = nullptr, size_t units = 0);
// The unpacking's failure, as the start failure it is.
struct UnpackFailure;
StartFailure startFailureOf(const UnpackFailure* failure);
[[noreturn]] void failToUnpack(Messages* m, const UnpackFailure* failure);
// Whether a failure ends the start at once, before the run sequence tidies
// what the start left (an abnormal end leaves everything as it stands).
bool endsAtOnce(const StartFailure* failure);

// The wording primitives, for the switch above and for tests that need
// the launcher's own wording.
[[noreturn]] void failWithMessage(Messages* m, const char* message);
// "<text> ([Error <code>] <system text>)" on standard error.
void reportSystemError(Messages* m, const char* text, int32_t code);
[[noreturn]] void failWithSystemError(Messages* m, const char* text, int32_t code);

// The application's name as windows title it: the application resource's,
// else the executable's own name without ".exe". It stands in *title.
const char16_t* applicationTitle(ApplicationTitle* title);
// The progress window's line: `custom` when it is not empty, else
// "Preparing NAME for its first start...". False, text unchanged or cut
// short, when it would not fit capacity units (a window's buffer takes the
// longest custom text and title with room to spare).
[[nodiscard]] bool writeStartWindowText(const char16_t* custom, char16_t* text, size_t capacity,
                                        ApplicationTitle* title);
