#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../paths/environment.h"
#include "../paths/path_template.h"
#include "../paths/wide_string.h"
#include "../payload/build_record_format.h"
#include "../payload/child_path.h"
#include "../payload/unpack.h"
#include "command_line.h"
#include "own_resource.h"
#include "../os/os.h"

// A message with a path of 4,095 units in UTF-8 (see toUtf8) and its words.
constexpr size_t MESSAGE_CAPACITY = 4 * 4096 + 512;

// The title of a message box: the application's name where the launcher
// carries it (the application resource), else the executable's own name
// without ".exe".
const char16_t* applicationTitle() {
    static ApplicationIdentity application;
    uint64_t resourceLength = 0;
    const uint8_t* resource = findOwnResource(APPLICATION_RESOURCE_ID, &resourceLength);
    if (parseApplicationResource(resource, resourceLength, &application)) return application.name;
    static WidePath title;
    if (osGetModuleFileName(title, WIDE_PATH_CAPACITY) == 0) return u"Error";
    const char16_t* name = title;
    for (const char16_t* unit = title; *unit != 0; unit++) {
        if (*unit == u'\\' || *unit == u'/') name = unit + 1;
    }
    size_t length = wideLength(name);
    if (length > 4 && wideEqualIgnoringAsciiCase(name + length - 4, u".exe")) title[name - title + length - 4] = 0;
    return name;
}

// Every message is written whole in one call, so that messages of launchers
// sharing a stream do not interleave. Where it would reach nobody (a windowed
// launcher whose standard output and error lead to no file, pipe or console:
// one started from Explorer or a shortcut) it is shown in a message box too,
// without its line end. Anywhere else no box appears, so nothing that waits
// for the launcher can hang on one; the exit code is the same either way.
static void say(FILE* stream, const char* message) {
    fputs(message, stream);
    if (!osMessagesLeadNowhere()) return;
    static char text[MESSAGE_CAPACITY];
    size_t length = strlen(message);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) length--;
    memcpy(text, message, length);
    text[length] = 0;
    osShowMessageBox(applicationTitle(), text);
}

static char formatted[MESSAGE_CAPACITY];

static void reportMessage(const char* message) {
    snprintf(formatted, sizeof formatted, "%s\n", message);
    say(stdout, formatted);
}

void failWithMessage(const char* message) {
    reportMessage(message);
    osExit(EXIT_REPORTED_FAILURE);
}

// The system's text is inserted as it comes, line break included. When the
// system has no English text for the code, the place stays empty.
void reportSystemError(const char* text, int32_t code) {
    const char* systemText = osSystemErrorText(code);
    snprintf(formatted, sizeof formatted, "%s ([Error %ld] %s)\n", text, (long)code, systemText ? systemText : "");
    say(stderr, formatted);
}

void failWithSystemError(const char* text, int32_t code) {
    reportSystemError(text, code);
    osExit(EXIT_REPORTED_FAILURE);
}

// Paths are written as UTF-8, so a name outside the ANSI code page still
// reaches a redirected stream whole.
static const char* toUtf8(const char16_t* text) {
    static char utf8[4 * 4096 + 1];  // a path of 4,095 units needs at most 3 bytes a unit
    wideToUtf8(text, utf8, sizeof utf8);
    osShowSeparators(utf8);
    return utf8;
}

static void reportSpecExpansionFailure(const char16_t* pathTemplate) {
    snprintf(formatted, sizeof formatted, "Error, couldn't runtime expand spec '%s'.\n", toUtf8(pathTemplate));
    say(stderr, formatted);
}

// Which variable is refused is found again by expanding the template once
// more: the same environment gives the same answer.
static void reportRefusedFolderVariable(const char16_t* pathTemplate) {
    WidePath scratch;
    const char* variable = "?";
    (void)expandPathTemplate(scratch, pathTemplate, WIDE_PATH_CAPACITY, &variable);
    char16_t* value = getEnvironmentValue(variable);
    const char* reason = "is unset or empty";
    char quoted[4 * 4096 + 64];
    if (value != nullptr && !isAbsolutePath(value)) {
        snprintf(quoted, sizeof quoted, "is '%s', not an absolute path", toUtf8(value));
        reason = quoted;
    } else if (value != nullptr) {
        reason = "is set, but the system gives no folder for it";
    }
    free(value);
    snprintf(formatted, sizeof formatted,
             "Error, couldn't expand the unpack directory '%s': the environment variable %s %s.\n",
             toUtf8(pathTemplate), variable, reason);
    say(stderr, formatted);
}

static void reportFolderNotOwn(const char16_t* folder) {
    snprintf(formatted, sizeof formatted,
             "Error, couldn't unpack into '%s': the folder is not the user's own, or others may change what is in it.\n",
             toUtf8(folder));
    say(stderr, formatted);
}

static void reportNoLock(const char16_t* directory, int32_t code) {
    snprintf(formatted, sizeof formatted, "Error, couldn't lock '%s' for this start: no folder for its lock could be used",
             toUtf8(directory));
    reportSystemError(formatted, code);
}

static void reportOpenFailure(const char16_t* path) {
    snprintf(formatted, sizeof formatted, "Error, failed to open '%s' for writing.\n", toUtf8(path));
    say(stderr, formatted);
}

static void reportChildPathTooLong(const char16_t* path) {
    snprintf(formatted, sizeof formatted,
             "Error, couldn't launch child: its path '%s' is longer than the %d units a program can be started from.\n",
             toUtf8(path), (int)STARTABLE_PATH_UNITS);
    say(stderr, formatted);
}

static void reportCommandLineTooLong(size_t units) {
    snprintf(formatted, sizeof formatted,
             "Error, couldn't launch child: its command line would take %zu units, over the %d the system allows.\n",
             units, (int)(CHILD_COMMAND_LINE_CAPACITY - 1));
    say(stderr, formatted);
}

static void reportMarkHeldElsewhere(const char16_t* unpackDirectory) {
    snprintf(formatted, sizeof formatted,
             "Error, couldn't mark '%s' as in use: another program holds its mark open alone.\n",
             toUtf8(unpackDirectory));
    say(stderr, formatted);
}

// One line on standard error, never a box: the user just asked for it.
static void reportCancelledStart() {
    snprintf(formatted, sizeof formatted, "The start of %s was cancelled.\n", toUtf8(applicationTitle()));
    fputs(formatted, stderr);
}

// How a start ends after each kind of failure, decided once for
// endFailedStart and endsAtOnce. Every kind is named, so that a new one must
// be decided here too.
enum FailureEnding { ENDS_ABNORMALLY, ENDS_REPORTED, ENDS_CANCELLED };

static FailureEnding endingOf(StartFailureKind kind) {
    switch (kind) {
    case FAILURE_PATH_TOO_LONG:
    case FAILURE_OWN_PATH_UNKNOWN:
    case FAILURE_FIRST_ARGUMENT_UNREAD:
    case FAILURE_TEMPLATE_UNEXPANDED: return ENDS_ABNORMALLY;
    case FAILURE_CANCELLED: return ENDS_CANCELLED;
    case FAILURE_NO_HANDLER:
    case FAILURE_NO_HEADER:
    case FAILURE_BAD_FIXED_ARGUMENTS:
    case FAILURE_NO_MEMORY:
    case FAILURE_DECODE_FAILED:
    case FAILURE_OPEN_FAILED:
    case FAILURE_WRITE_FAILED:
    case FAILURE_LAUNCH_FAILED:
    case FAILURE_CHILD_PATH_TOO_LONG:
    case FAILURE_COMMAND_LINE_TOO_LONG:
    case FAILURE_MARK_HELD_ELSEWHERE:
    case FAILURE_FOLDER_VARIABLE_REFUSED:
    case FAILURE_FOLDER_NOT_OWN:
    case FAILURE_NO_LOCK: break;
    }
    return ENDS_REPORTED;
}

// The words alone (none for a path that would not fit); endingOf decides the
// exit.
static void wordFailure(const StartFailure* failure) {
    switch (failure->kind) {
    case FAILURE_PATH_TOO_LONG:
    case FAILURE_OWN_PATH_UNKNOWN:
    case FAILURE_FIRST_ARGUMENT_UNREAD: break;
    case FAILURE_TEMPLATE_UNEXPANDED: reportSpecExpansionFailure(failure->path); break;
    case FAILURE_NO_HANDLER: reportMessage(MESSAGE_NO_HANDLER); break;
    case FAILURE_NO_HEADER: reportMessage(MESSAGE_NO_HEADER); break;
    case FAILURE_BAD_FIXED_ARGUMENTS: reportMessage(MESSAGE_BAD_FIXED_ARGUMENTS); break;
    case FAILURE_NO_MEMORY: reportMessage(MESSAGE_NO_MEMORY); break;
    case FAILURE_DECODE_FAILED: reportMessage(MESSAGE_DECODE_FAILED); break;
    case FAILURE_OPEN_FAILED: reportOpenFailure(failure->path); break;
    case FAILURE_WRITE_FAILED: reportSystemError(MESSAGE_WRITE_FAILED, failure->systemError); break;
    case FAILURE_LAUNCH_FAILED: reportSystemError(MESSAGE_LAUNCH_FAILED, failure->systemError); break;
    case FAILURE_CHILD_PATH_TOO_LONG: reportChildPathTooLong(failure->path); break;
    case FAILURE_COMMAND_LINE_TOO_LONG: reportCommandLineTooLong(failure->units); break;
    case FAILURE_MARK_HELD_ELSEWHERE: reportMarkHeldElsewhere(failure->path); break;
    case FAILURE_CANCELLED: reportCancelledStart(); break;
    case FAILURE_FOLDER_VARIABLE_REFUSED: reportRefusedFolderVariable(failure->path); break;
    case FAILURE_FOLDER_NOT_OWN: reportFolderNotOwn(failure->path); break;
    case FAILURE_NO_LOCK: reportNoLock(failure->path, failure->systemError); break;
    }
}

void endFailedStart(const StartFailure* failure) {
    wordFailure(failure);
    switch (endingOf(failure->kind)) {
    case ENDS_ABNORMALLY: osAbort();
    case ENDS_CANCELLED: osExit(EXIT_CANCELLED);
    case ENDS_REPORTED: break;
    }
    osExit(EXIT_REPORTED_FAILURE);
}

void endFailedStart(StartFailureKind kind, int32_t systemError, const char16_t* path, size_t units) {
    StartFailure failure = {kind, systemError, path, units};
    endFailedStart(&failure);
}

bool endsAtOnce(const StartFailure* failure) { return endingOf(failure->kind) == ENDS_ABNORMALLY; }

StartFailure startFailureOf(const UnpackFailure* failure) {
    switch (failure->result) {
    case UNPACK_NO_MEMORY: return {FAILURE_NO_MEMORY, 0, nullptr, 0};
    case UNPACK_OPEN_FAILED: return {FAILURE_OPEN_FAILED, 0, failure->path, 0};
    case UNPACK_WRITE_FAILED: return {FAILURE_WRITE_FAILED, failure->systemError, nullptr, 0};
    case UNPACK_CHILD_TOO_LONG: return {FAILURE_CHILD_PATH_TOO_LONG, 0, failure->path, 0};
    case UNPACK_CANCELLED: return {FAILURE_CANCELLED, 0, nullptr, 0};
    case UNPACK_PATH_TOO_LONG: return {FAILURE_PATH_TOO_LONG, 0, nullptr, 0};
    case UNPACK_NO_LOCK: return {FAILURE_NO_LOCK, failure->systemError, failure->path, 0};
    case UNPACK_DECODE_FAILED:
    case UNPACK_DONE: break;  // no caller reports a success; worded as the damage it would hide
    }
    return {FAILURE_DECODE_FAILED, 0, nullptr, 0};
}

void failToUnpack(const UnpackFailure* failure) {
    StartFailure ending = startFailureOf(failure);
    endFailedStart(&ending);
}

bool writeStartWindowText(const char16_t* custom, char16_t* text, size_t capacity) {
    if (custom[0] != 0) return copyBounded(text, custom, capacity);
    return copyBounded(text, u"Preparing ", capacity) && appendBounded(text, applicationTitle(), capacity) &&
           appendBounded(text, u" for its first start...", capacity);
}
