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

// The title of a message box: the application's name where the launcher
// carries it (the application resource), else the executable's own name
// without ".exe".
const char16_t* applicationTitle(ApplicationTitle* title) {
    uint64_t resourceLength = 0;
    const uint8_t* resource = findOwnResource(APPLICATION_RESOURCE_ID, &resourceLength);
    if (parseApplicationResource(resource, resourceLength, &title->application)) return title->application.name;
    char16_t* path = title->executable;
    if (osGetModuleFileName(path, WIDE_PATH_CAPACITY) == 0) return u"Error";
    const char16_t* name = path;
    for (const char16_t* unit = path; *unit != 0; unit++) {
        if (*unit == u'\\' || *unit == u'/') name = unit + 1;
    }
    size_t length = wideLength(name);
    if (length > 4 && wideEqualIgnoringAsciiCase(name + length - 4, u".exe")) path[name - path + length - 4] = 0;
    return name;
}

// Every message is written whole in one call, so that messages of launchers
// sharing a stream do not interleave. Where it would reach nobody (a windowed
// launcher whose standard output and error lead to no file, pipe or console:
// one started from Explorer or a shortcut) it is shown in a message box too,
// without its line end. Anywhere else no box appears, so nothing that waits
// for the launcher can hang on one; the exit code is the same either way.
static void say(Messages* m, FILE* stream, const char* message) {
    fputs(message, stream);
    if (!osMessagesLeadNowhere()) return;
    char* text = m->text;
    size_t length = strlen(message);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) length--;
    memcpy(text, message, length);
    text[length] = 0;
    osShowMessageBox(applicationTitle(&m->title), text);
}

static void reportMessage(Messages* m, const char* message) {
    snprintf(m->formatted, sizeof m->formatted, "%s\n", message);
    say(m, stdout, m->formatted);
}

void failWithMessage(Messages* m, const char* message) {
    reportMessage(m, message);
    osExit(EXIT_REPORTED_FAILURE);
}

// The system's text is inserted as it comes, line break included. When the
// system has no English text for the code, the place stays empty.
void reportSystemError(Messages* m, const char* text, int32_t code) {
    const char* systemText = osSystemErrorText(code);
    snprintf(m->formatted, sizeof m->formatted, "%s ([Error %ld] %s)\n", text, (long)code, systemText ? systemText : "");
    say(m, stderr, m->formatted);
}

void failWithSystemError(Messages* m, const char* text, int32_t code) {
    reportSystemError(m, text, code);
    osExit(EXIT_REPORTED_FAILURE);
}

// Paths are written as UTF-8, so a name outside the ANSI code page still
// reaches a redirected stream whole.
static const char* toUtf8(Messages* m, const char16_t* text) {
    wideToUtf8(text, m->utf8, sizeof m->utf8);
    osShowSeparators(m->utf8);
    return m->utf8;
}

static void reportSpecExpansionFailure(Messages* m, const char16_t* pathTemplate) {
    snprintf(m->formatted, sizeof m->formatted, "Error, couldn't runtime expand spec '%s'.\n", toUtf8(m, pathTemplate));
    say(m, stderr, m->formatted);
}

// Which variable is refused is found again by expanding the template once
// more: the same environment gives the same answer.
static void reportRefusedFolderVariable(Messages* m, const char16_t* pathTemplate) {
    WidePath scratch;
    const char* variable = "?";
    (void)expandPathTemplate(scratch, pathTemplate, WIDE_PATH_CAPACITY, &variable);
    char16_t* value = getEnvironmentValue(variable);
    const char* reason = "is unset or empty";
    char quoted[4 * 4096 + 64];
    if (value != nullptr && !isAbsolutePath(value)) {
        snprintf(quoted, sizeof quoted, "is '%s', not an absolute path", toUtf8(m, value));
        reason = quoted;
    } else if (value != nullptr) {
        reason = "is set, but the system gives no folder for it";
    }
    free(value);
    snprintf(m->formatted, sizeof m->formatted,
             "Error, couldn't expand the unpack directory '%s': the environment variable %s %s.\n",
             toUtf8(m, pathTemplate), variable, reason);
    say(m, stderr, m->formatted);
}

static void reportFolderNotOwn(Messages* m, const char16_t* folder) {
    snprintf(m->formatted, sizeof m->formatted,
             "Error, couldn't unpack into '%s': the folder is not the user's own, or others may change what is in it.\n",
             toUtf8(m, folder));
    say(m, stderr, m->formatted);
}

// Worded into a buffer of its own: reportSystemError formats into
// m->formatted, and must not read what it writes.
static void reportNoLock(Messages* m, const char16_t* directory, int32_t code) {
    snprintf(m->lead, sizeof m->lead, "Error, couldn't lock '%s' for this start: no folder for its lock could be used",
             toUtf8(m, directory));
    reportSystemError(m, m->lead, code);
}

static void reportOpenFailure(Messages* m, const char16_t* path) {
    snprintf(m->formatted, sizeof m->formatted, "Error, failed to open '%s' for writing.\n", toUtf8(m, path));
    say(m, stderr, m->formatted);
}

static void reportChildPathTooLong(Messages* m, const char16_t* path) {
    snprintf(m->formatted, sizeof m->formatted,
             "Error, couldn't launch child: its path '%s' is longer than the %d units a program can be started from.\n",
             toUtf8(m, path), (int)STARTABLE_PATH_UNITS);
    say(m, stderr, m->formatted);
}

static void reportCommandLineTooLong(Messages* m, size_t units) {
    snprintf(m->formatted, sizeof m->formatted,
             "Error, couldn't launch child: its command line would take %zu units, over the %d the system allows.\n",
             units, (int)(CHILD_COMMAND_LINE_CAPACITY - 1));
    say(m, stderr, m->formatted);
}

static void reportMarkHeldElsewhere(Messages* m, const char16_t* unpackDirectory) {
    snprintf(m->formatted, sizeof m->formatted,
             "Error, couldn't mark '%s' as in use: another program holds its mark open alone.\n",
             toUtf8(m, unpackDirectory));
    say(m, stderr, m->formatted);
}

// One line on standard error, never a box: the user just asked for it.
static void reportCancelledStart(Messages* m) {
    snprintf(m->formatted, sizeof m->formatted, "The start of %s was cancelled.\n", toUtf8(m, applicationTitle(&m->title)));
    fputs(m->formatted, stderr);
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
static void wordFailure(Messages* m, const StartFailure* failure) {
    switch (failure->kind) {
    case FAILURE_PATH_TOO_LONG:
    case FAILURE_OWN_PATH_UNKNOWN:
    case FAILURE_FIRST_ARGUMENT_UNREAD: break;
    case FAILURE_TEMPLATE_UNEXPANDED: reportSpecExpansionFailure(m, failure->path); break;
    case FAILURE_NO_HANDLER: reportMessage(m, MESSAGE_NO_HANDLER); break;
    case FAILURE_NO_HEADER: reportMessage(m, MESSAGE_NO_HEADER); break;
    case FAILURE_BAD_FIXED_ARGUMENTS: reportMessage(m, MESSAGE_BAD_FIXED_ARGUMENTS); break;
    case FAILURE_NO_MEMORY: reportMessage(m, MESSAGE_NO_MEMORY); break;
    case FAILURE_DECODE_FAILED: reportMessage(m, MESSAGE_DECODE_FAILED); break;
    case FAILURE_OPEN_FAILED: reportOpenFailure(m, failure->path); break;
    case FAILURE_WRITE_FAILED: reportSystemError(m, MESSAGE_WRITE_FAILED, failure->systemError); break;
    case FAILURE_LAUNCH_FAILED: reportSystemError(m, MESSAGE_LAUNCH_FAILED, failure->systemError); break;
    case FAILURE_CHILD_PATH_TOO_LONG: reportChildPathTooLong(m, failure->path); break;
    case FAILURE_COMMAND_LINE_TOO_LONG: reportCommandLineTooLong(m, failure->units); break;
    case FAILURE_MARK_HELD_ELSEWHERE: reportMarkHeldElsewhere(m, failure->path); break;
    case FAILURE_CANCELLED: reportCancelledStart(m); break;
    case FAILURE_FOLDER_VARIABLE_REFUSED: reportRefusedFolderVariable(m, failure->path); break;
    case FAILURE_FOLDER_NOT_OWN: reportFolderNotOwn(m, failure->path); break;
    case FAILURE_NO_LOCK: reportNoLock(m, failure->path, failure->systemError); break;
    }
}

void endFailedStart(Messages* m, const StartFailure* failure) {
    wordFailure(m, failure);
    switch (endingOf(failure->kind)) {
    case ENDS_ABNORMALLY: osAbort();
    case ENDS_CANCELLED: osExit(EXIT_CANCELLED);
    case ENDS_REPORTED: break;
    }
    osExit(EXIT_REPORTED_FAILURE);
}

void endFailedStart(Messages* m, StartFailureKind kind, int32_t systemError, const char16_t* path, size_t units) {
    StartFailure failure = {kind, systemError, path, units};
    endFailedStart(m, &failure);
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

void failToUnpack(Messages* m, const UnpackFailure* failure) {
    StartFailure ending = startFailureOf(failure);
    endFailedStart(m, &ending);
}

bool writeStartWindowText(const char16_t* custom, char16_t* text, size_t capacity, ApplicationTitle* title) {
    if (custom[0] != 0) return copyBounded(text, custom, capacity);
    return copyBounded(text, u"Preparing ", capacity) && appendBounded(text, applicationTitle(title), capacity) &&
           appendBounded(text, u" for its first start...", capacity);
}
