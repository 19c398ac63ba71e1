#include "run.h"

#include <cstring>

#include "../paths/environment.h"
#include "../paths/path_template.h"
#include "../payload/own_folders.h"
#include "../payload/payload_format.h"
#include "../payload/unpack_plan.h"
#include "build_record.h"
#include "child.h"
#include "command_line.h"
#include "executable_files.h"
#include "fixed_arguments.h"
#include "old_versions.h"
#include "own_resource.h"
#include "messages.h"
#include "start.h"
#include "start_window.h"
#include "unpack_template.h"
#include "../os/os.h"

// Old versions are removed while the child runs; once it has ended the
// removal goes on for at most this long, so the launcher's own end (which a
// shell or a script may wait for) follows the child's closely. What is left
// is finished by a later start.
constexpr int64_t REMOVAL_AFTER_CHILD_TICKS = 2 * 10000000LL;

static bool keepRemoving(void* context) {
    auto* start = (Start*)context;
    if (!osWaitForProcess(start->runningChild, 0)) return true;
    int64_t now = osSystemTimeAsFileTime();
    if (start->childEndedAt == 0) start->childEndedAt = now;
    return now - start->childEndedAt < REMOVAL_AFTER_CHILD_TICKS;
}

static void whileChildRuns(OsProcess child, void* context) {
    auto* start = (Start*)context;
    startWindowWatchChild(&start->startWindow, child);
    start->runningChild = child;
    if (start->hasApplication &&
        !removeOldVersions(&start->removal, start->unpacking.directory, &start->application, keepRemoving, start)) {
        endFailedStart(&start->messages, FAILURE_PATH_TOO_LONG);
    }
}

static int32_t runStart(Start* start, const LauncherArguments* arguments) {
    Messages* messages = &start->messages;
    UnpackContext& unpacking = start->unpacking;
    if (arguments->first == nullptr) endFailedStart(messages, FAILURE_FIRST_ARGUMENT_UNREAD);
    start->childStart.argument0 = arguments->first;
    osRemoveCurrentDirectoryFromDllSearchPath();
    setEnvironmentNumber("BELVAK_ONEFILE_PARENT", osCurrentProcessId());

    // The expansion is tested only after the payload lookup, so the lookup
    // happens on every run.
    const char16_t* unpackTemplate = nullptr;
    size_t rootLength = 0;
    ExpansionResult expansion =
        pickUnpackTemplate(start->carriedTemplate, &unpackTemplate)
            ? expandPathTemplate(unpacking.directory, unpackTemplate, WIDE_PATH_CAPACITY, nullptr, &rootLength)
            : ExpansionResult::FAILED;
    uint64_t payloadLength = 0;
    const uint8_t* payload = findOwnResource(PAYLOAD_RESOURCE_ID, &payloadLength);
    if (expansion == ExpansionResult::VALUE_UNFIT) endFailedStart(messages, FAILURE_PATH_TOO_LONG);
    if (expansion == ExpansionResult::FAILED) endFailedStart(messages, FAILURE_TEMPLATE_UNEXPANDED, 0, unpackTemplate);
    if (expansion == ExpansionResult::FOLDER_REFUSED) {
        endFailedStart(messages, FAILURE_FOLDER_VARIABLE_REFUSED, 0, unpackTemplate);
    }

    if (!osInstallConsoleHandler(onConsoleControl)) endFailedStart(messages, FAILURE_NO_HANDLER);

    // A launcher built without a payload, or with one too short to hold the
    // header, is told apart from a damaged one only by this same message.
    if (payload == nullptr || payloadLength < sizeof PAYLOAD_HEADER ||
        memcmp(payload, PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) {
        endFailedStart(messages, FAILURE_NO_HEADER);
    }
    if (!readFixedArguments(&start->fixedArguments)) endFailedStart(messages, FAILURE_BAD_FIXED_ARGUMENTS);
    // Built before any file is written: a command line that cannot fit ends
    // the start here, not after the unpacking.
    size_t commandLineUnits = 0;
    int32_t splitError = 0;
    CommandLineBuild built = buildChildArguments(&start->childArguments, arguments, &start->fixedArguments,
                                                 unpacking.directory, &commandLineUnits, &splitError);
    if (built == COMMAND_LINE_UNSPLIT) endFailedStart(messages, FAILURE_LAUNCH_FAILED, splitError);
    if (built == COMMAND_LINE_NO_OWN_PATH) endFailedStart(messages, FAILURE_OWN_PATH_UNKNOWN);
    if (commandLineUnits >= CHILD_COMMAND_LINE_CAPACITY) {
        endFailedStart(messages, FAILURE_COMMAND_LINE_TOO_LONG, 0, nullptr, commandLineUnits);
    }
    // Every folder from the template's root down is made, or found, the
    // user's own before anything in it is looked at. One that cannot be
    // made (a read-only or full disk, a file or link in its place) is left
    // to the unpacking, which names the file it cannot write there.
    WidePath refused;
    OsError folderError = OS_ERROR_NONE;
    if (makeOwnFolders(unpacking.directory, rootLength, refused, &folderError) == OWN_FOLDERS_NOT_OWN) {
        endFailedStart(messages, FAILURE_FOLDER_NOT_OWN, 0, refused);
    }
    // Launchers sharing the unpack directory take turns (the unpacking holds
    // its lock): the one that waits finds every file written and reuses it.
    // The in-use mark is held before any file is looked at, so no removal
    // can start on this folder from here on.
    start->hasApplication = readApplicationIdentity(&start->application);
    const ApplicationIdentity* application = &start->application;
    uint64_t indexLength = 0;
    const uint8_t* index = findOwnResource(ENTRY_INDEX_RESOURCE_ID, &indexLength);
    RecordState record = RECORD_NONE;
    if (start->hasApplication) {
        MarkOutcome mark = holdInUseMark(&start->record, unpacking.directory);
        if (mark == MARK_HELD_ELSEWHERE) endFailedStart(messages, FAILURE_MARK_HELD_ELSEWHERE, 0, unpacking.directory);
        if (mark == MARK_PATH_TOO_LONG) endFailedStart(messages, FAILURE_PATH_TOO_LONG);
        record = beginBuildRecord(&start->record, unpacking.directory, application, index, indexLength, payload,
                                  payloadLength);
        if (record == RECORD_PATH_TOO_LONG) endFailedStart(messages, FAILURE_PATH_TOO_LONG);
    }
    UnpackFailure failure;
    UnpackStats stats;
    armStartWindow(&start->startWindow, &unpacking.progress);
    // A warm start reads no file its verified state vouches for; the others
    // are checked, and repaired, as always (verified_state.h).
    uint32_t processors = osProcessorCount();
    beginVerifiedState(&start->verified, unpacking.directory, start->hasApplication ? application : nullptr, index,
                       indexLength, payload, payloadLength, processors);
    if (!unpackResources(&unpacking, payload, payloadLength, index, indexLength, processors, &failure, &stats,
                         knownIntactFiles(&start->verified))) {
        StartFailure ending = startFailureOf(&failure);
        if (endsAtOnce(&ending)) endFailedStart(messages, &ending);
        dismissStartWindow(&start->startWindow);
        // A folder this build never completed is left as nothing: what this
        // start wrote there goes, unless another start now holds it. A
        // cancelled start keeps what it wrote, still marked unfinished: the
        // user asked to stop, not to lose the work (deleting thousands of
        // files kept the launcher running for seconds after the click). The
        // next start of this build writes only what is missing; a start of
        // another build removes the folder as any unfinished one.
        if (record == RECORD_UNFINISHED && failure.result != UNPACK_CANCELLED) {
            releaseInUseMark(&start->record);
            if (!removeUnfinishedBuild(&start->removal, unpacking.directory, application)) {
                endFailedStart(messages, FAILURE_PATH_TOO_LONG);
            }
        }
        endFailedStart(messages, &ending);
    }
    if (start->hasApplication && !finishBuildRecord(&start->record, unpacking.directory, record)) {
        endFailedStart(messages, FAILURE_PATH_TOO_LONG);
    }
    // Left out when the verified state vouched for every file: the marking
    // would open each executable file only to find its bits in place.
    if (!trustsEveryFile(&start->verified) &&
        !restoreExecutableBits(&start->marking, unpacking.directory, unpacking.childProgram)) {
        endFailedStart(messages, FAILURE_PATH_TOO_LONG);
    }
    // After the marking, which moves the change time of a file it marks.
    finishVerifiedState(&start->verified, unpacking.directory);
    // Closed after the last file was written: every file stands, the
    // application does not start.
    if (!claimChildStart(&start->startWindow)) endFailedStart(messages, FAILURE_CANCELLED);
    // The application may close the splash itself once it is ready; a
    // splash handle the launcher inherited belongs to another application.
    uint32_t splashWindow = splashWindowForChild(&start->startWindow);
    if (splashWindow != 0) {
        setEnvironmentNumber("QUORLIN_SPLASH_WINDOW", splashWindow);
    } else {
        setEnvironmentValue("QUORLIN_SPLASH_WINDOW", nullptr);
    }
    int32_t exitCode = 0;
    StartFailure launchFailure;
    if (!launchChild(&start->childStart, &start->childArguments, unpacking.directory, unpacking.childProgram,
                     &exitCode, &launchFailure, whileChildRuns, start)) {
        endFailedStart(messages, &launchFailure);
    }
    return exitCode;
}

// The one start of this process, at file scope: the progress window's
// threads read its counters until the process ends, after runLauncher has
// returned, and it is too large for a stack (Linux sizes the main thread's
// by the user's limit). Not on the heap either: a calloc'd Start made the
// Linux warm start's checking threads take 16 ms more CPU (70 against 54 ms
// a start on the bench corpus at half scale), where BSS gives the layout
// they were measured with.
static Start theStart;

int32_t runLauncher(const LauncherArguments* arguments) { return runStart(&theStart, arguments); }
