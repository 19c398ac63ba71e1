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
#include "start_window.h"
#include "unpack_template.h"
#include "../os/os.h"

// The unpacking's state: its directory, the main program's path, its caches.
static UnpackContext unpacking;
static ApplicationIdentity application;
static bool hasApplication;
static OsProcess runningChild;
static int64_t childEndedAt;
// What the run sequence shares with the progress window or the splash.
static StartWindow startWindow;
// The child's arguments and what its start keeps.
static ChildArguments childArguments;
static ChildStart childStart;

// Old versions are removed while the child runs; once it has ended the
// removal goes on for at most this long, so the launcher's own end (which a
// shell or a script may wait for) follows the child's closely. What is left
// is finished by a later start.
constexpr int64_t REMOVAL_AFTER_CHILD_TICKS = 2 * 10000000LL;

static bool keepRemoving() {
    if (!osWaitForProcess(runningChild, 0)) return true;
    int64_t now = osSystemTimeAsFileTime();
    if (childEndedAt == 0) childEndedAt = now;
    return now - childEndedAt < REMOVAL_AFTER_CHILD_TICKS;
}

static void whileChildRuns(OsProcess child) {
    startWindowWatchChild(&startWindow, child);
    runningChild = child;
    if (hasApplication && !removeOldVersions(unpacking.directory, &application, keepRemoving)) {
        endFailedStart(FAILURE_PATH_TOO_LONG);
    }
}

int32_t runLauncher(const LauncherArguments* arguments) {
    childStart.argument0 = arguments->first;
    osRemoveCurrentDirectoryFromDllSearchPath();
    setEnvironmentNumber("BELVAK_ONEFILE_PARENT", osCurrentProcessId());

    // The expansion is tested only after the payload lookup, so the lookup
    // happens on every run.
    const char16_t* unpackTemplate = nullptr;
    size_t rootLength = 0;
    ExpansionResult expansion =
        pickUnpackTemplate(&unpackTemplate)
            ? expandPathTemplate(unpacking.directory, unpackTemplate, WIDE_PATH_CAPACITY, nullptr, &rootLength)
            : ExpansionResult::FAILED;
    uint64_t payloadLength = 0;
    const uint8_t* payload = findOwnResource(PAYLOAD_RESOURCE_ID, &payloadLength);
    if (expansion == ExpansionResult::VALUE_UNFIT) endFailedStart(FAILURE_PATH_TOO_LONG);
    if (expansion == ExpansionResult::FAILED) endFailedStart(FAILURE_TEMPLATE_UNEXPANDED, 0, unpackTemplate);
    if (expansion == ExpansionResult::FOLDER_REFUSED) endFailedStart(FAILURE_FOLDER_VARIABLE_REFUSED, 0, unpackTemplate);

    if (!osInstallConsoleHandler(onConsoleControl)) endFailedStart(FAILURE_NO_HANDLER);

    // A launcher built without a payload, or with one too short to hold the
    // header, is told apart from a damaged one only by this same message.
    if (payload == nullptr || payloadLength < sizeof PAYLOAD_HEADER ||
        memcmp(payload, PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) {
        endFailedStart(FAILURE_NO_HEADER);
    }
    if (!readFixedArguments()) endFailedStart(FAILURE_BAD_FIXED_ARGUMENTS);
    // Built before any file is written: a command line that cannot fit ends
    // the start here, not after the unpacking.
    size_t commandLineUnits = 0;
    int32_t splitError = 0;
    CommandLineBuild built =
        buildChildArguments(&childArguments, arguments, unpacking.directory, &commandLineUnits, &splitError);
    if (built == COMMAND_LINE_UNSPLIT) endFailedStart(FAILURE_LAUNCH_FAILED, splitError);
    if (built == COMMAND_LINE_NO_OWN_PATH) endFailedStart(FAILURE_OWN_PATH_UNKNOWN);
    if (commandLineUnits >= CHILD_COMMAND_LINE_CAPACITY) endFailedStart(FAILURE_COMMAND_LINE_TOO_LONG, 0, nullptr, commandLineUnits);
    // Every folder from the template's root down is made, or found, the
    // user's own before anything in it is looked at. One that cannot be
    // made (a read-only or full disk, a file or link in its place) is left
    // to the unpacking, which names the file it cannot write there.
    WidePath refused;
    OsError folderError = OS_ERROR_NONE;
    if (makeOwnFolders(unpacking.directory, rootLength, refused, &folderError) == OWN_FOLDERS_NOT_OWN) {
        endFailedStart(FAILURE_FOLDER_NOT_OWN, 0, refused);
    }
    // Launchers sharing the unpack directory take turns (the unpacking holds
    // its lock): the one that waits finds every file written and reuses it.
    // The in-use mark is held before any file is looked at, so no removal
    // can start on this folder from here on.
    hasApplication = readApplicationIdentity(&application);
    uint64_t indexLength = 0;
    const uint8_t* index = findOwnResource(ENTRY_INDEX_RESOURCE_ID, &indexLength);
    RecordState record = RECORD_NONE;
    if (hasApplication) {
        MarkOutcome mark = holdInUseMark(unpacking.directory);
        if (mark == MARK_HELD_ELSEWHERE) endFailedStart(FAILURE_MARK_HELD_ELSEWHERE, 0, unpacking.directory);
        if (mark == MARK_PATH_TOO_LONG) endFailedStart(FAILURE_PATH_TOO_LONG);
        record = beginBuildRecord(unpacking.directory, &application, index, indexLength, payload, payloadLength);
        if (record == RECORD_PATH_TOO_LONG) endFailedStart(FAILURE_PATH_TOO_LONG);
    }
    UnpackFailure failure;
    UnpackStats stats;
    armStartWindow(&startWindow, &unpacking.progress);
    if (!unpackResources(&unpacking, payload, payloadLength, index, indexLength, osProcessorCount(), &failure, &stats)) {
        StartFailure ending = startFailureOf(&failure);
        if (endsAtOnce(&ending)) endFailedStart(&ending);
        dismissStartWindow(&startWindow);
        // A folder this build never completed is left as nothing: what this
        // start wrote there goes, unless another start now holds it. A
        // cancelled start keeps what it wrote, still marked unfinished: the
        // user asked to stop, not to lose the work (deleting thousands of
        // files kept the launcher running for seconds after the click). The
        // next start of this build writes only what is missing; a start of
        // another build removes the folder as any unfinished one.
        if (record == RECORD_UNFINISHED && failure.result != UNPACK_CANCELLED) {
            releaseInUseMark();
            if (!removeUnfinishedBuild(unpacking.directory, &application)) endFailedStart(FAILURE_PATH_TOO_LONG);
        }
        endFailedStart(&ending);
    }
    if (hasApplication && !finishBuildRecord(unpacking.directory, record)) endFailedStart(FAILURE_PATH_TOO_LONG);
    if (!restoreExecutableBits(unpacking.directory, unpacking.childProgram)) endFailedStart(FAILURE_PATH_TOO_LONG);
    // Closed after the last file was written: every file stands, the
    // application does not start.
    if (!claimChildStart(&startWindow)) endFailedStart(FAILURE_CANCELLED);
    // The application may close the splash itself once it is ready; a
    // splash handle the launcher inherited belongs to another application.
    uint32_t splashWindow = splashWindowForChild(&startWindow);
    if (splashWindow != 0) {
        setEnvironmentNumber("QUORLIN_SPLASH_WINDOW", splashWindow);
    } else {
        setEnvironmentValue("QUORLIN_SPLASH_WINDOW", nullptr);
    }
    int32_t exitCode = 0;
    StartFailure launchFailure;
    if (!launchChild(&childStart, &childArguments, unpacking.directory, unpacking.childProgram, &exitCode,
                     &launchFailure, whileChildRuns)) {
        endFailedStart(&launchFailure);
    }
    return exitCode;
}
