// One start's state, from the entry point to the child's exit code: every
// buffer a start uses, in the one object the run sequence owns (run.cpp)
// and hands down, each step getting the part it needs. No step reaches it
// from file scope; what a console event or a signal must reach (the
// running child) stays beside its handler.
#pragma once
#include <cstdint>

#include "../os/os.h"
#include "../payload/build_record_format.h"
#include "../payload/carried_text.h"
#include "../payload/unpack.h"
#include "build_record.h"
#include "child.h"
#include "command_line.h"
#include "executable_files.h"
#include "fixed_arguments.h"
#include "messages.h"
#include "old_versions.h"
#include "start_window.h"
#include "verified_state.h"

struct Start {
    // The unpacking's state: its directory, the main program's path, its caches.
    UnpackContext unpacking;
    char16_t carriedTemplate[TEMPLATE_RESOURCE_UNITS];  // the application's own, when it carries one
    FixedArguments fixedArguments;
    ChildArguments childArguments;  // the child's argument vector and the texts it holds
    ChildStart childStart;          // the launcher's own path and folder, the program as started
    ApplicationIdentity application;
    bool hasApplication;
    BuildRecord record;  // the in-use mark held, and the record of the build
    ExecutableMarking marking;
    VerifiedState verified;  // what a warm start trusts unread, and the state it leaves
    // Old versions are removed while the child runs, until a while after it
    // ended.
    Removal removal;
    OsProcess runningChild;
    int64_t childEndedAt;
    Messages messages;
    StartWindow startWindow;  // what the run shares with the progress window or the splash
};
