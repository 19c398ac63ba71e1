#include "messages.h"

#include <cstdio>

#include "../paths/wide_string.h"
#include "../payload/child_path.h"
#include "../payload/unpack.h"
#include "../os/os.h"

void failWithMessage(const char* message) {
    puts(message);
    osExit(EXIT_REPORTED_FAILURE);
}

// The system's text is inserted as it comes, line break included. When the
// system has no English text for the code, the place stays empty.
void reportSystemError(const char* text, int32_t code) {
    const char* systemText = osSystemErrorText(code);
    fprintf(stderr, "%s ([Error %ld] %s)\n", text, (long)code, systemText ? systemText : "");
}

void failWithSystemError(const char* text, int32_t code) {
    reportSystemError(text, code);
    osExit(EXIT_REPORTED_FAILURE);
}

// Paths are written as UTF-8, so a name outside the ANSI code page still
// reaches a redirected stream whole. The line is formatted first and written
// in one call, so that messages of launchers sharing a stream do not
// interleave.
static const char* toUtf8(const char16_t* text) {
    static char utf8[4 * 4096 + 1];  // a path of 4,095 units needs at most 3 bytes a unit
    wideToUtf8(text, utf8, sizeof utf8);
    return utf8;
}

void reportSpecExpansionFailure(const char16_t* pathTemplate) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", toUtf8(pathTemplate));
    osAbort();
}

void failToOpenForWriting(const char16_t* path) {
    fprintf(stderr, "Error, failed to open '%s' for writing.\n", toUtf8(path));
    osExit(EXIT_REPORTED_FAILURE);
}

void failChildPathTooLong(const char16_t* path) {
    fprintf(stderr, "Error, couldn't launch child: its path '%s' is longer than the %d units a program can be started from.\n",
            toUtf8(path), (int)STARTABLE_PATH_UNITS);
    osExit(EXIT_REPORTED_FAILURE);
}

void failToUnpack(const UnpackFailure* failure) {
    switch (failure->result) {
    case UNPACK_NO_MEMORY: failWithMessage(MESSAGE_NO_MEMORY);
    case UNPACK_OPEN_FAILED: failToOpenForWriting(failure->path);
    case UNPACK_WRITE_FAILED: failWithSystemError(MESSAGE_WRITE_FAILED, failure->systemError);
    case UNPACK_HOME_UNEXPANDED: reportSpecExpansionFailure(u"{HOME}");
    case UNPACK_CHILD_TOO_LONG: failChildPathTooLong(failure->path);
    default: failWithMessage(MESSAGE_DECODE_FAILED);
    }
}
