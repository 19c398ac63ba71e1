// The console control handler, driven directly: Wine cannot deliver console
// events to a program without a console. launchChild runs on a thread of its
// own, as on the launcher's main thread, while the test plays the system's
// event thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../../launcher/child.h"
#include "../../launcher/fixed_arguments.h"
#include "../../payload/unpack.h"
#include "harness.h"
#include "test_paths.h"

using namespace harness;
using Clock = std::chrono::steady_clock;

namespace {

WidePath unpackDirectory;  // none: the probe needs no {APP_DIR}
char16_t childProgram[CHILD_PROGRAM_PATH_CAPACITY];
ChildArguments childArguments;
ChildStart childStart;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Supervision : public testing::Test {
protected:
    void SetUp() override {
        folder_ = freshFolder(L"supervision");
        std::wstring probe = folder_ + L"\\probe.exe";
        CopyFileW(QUORLIN_TEST_PROBE, probe.c_str(), FALSE);
        wcscpy((wchar_t*)childProgram, probe.c_str());
        childStart.argument0 = u"test";
        started_ = folder_ + L"\\started";
        SetEnvironmentVariableW(L"QUORLIN_PROBE_STARTED_FILE", started_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QUORLIN_PROBE_STARTED_FILE", nullptr);
        SetEnvironmentVariableW(L"QUORLIN_PROBE_SLEEP_MS", nullptr);
        SetEnvironmentVariableW(L"QUORLIN_PROBE_EXIT", nullptr);
    }
    // Starts the child (sleeping, then ending with the given code) and
    // returns once it runs.
    void startChild(const wchar_t* sleepMs, const wchar_t* exitCode) {
        SetEnvironmentVariableW(L"QUORLIN_PROBE_SLEEP_MS", sleepMs);
        SetEnvironmentVariableW(L"QUORLIN_PROBE_EXIT", exitCode);
        launcher_ = std::thread([this] {
            const char16_t* own[] = {u"test"};
            LauncherArguments launcher = {own[0], own, 1, 0};
            size_t units = 0;
            int32_t systemError = 0;
            StartFailure failure;
            auto none = std::make_unique<FixedArguments>();  // no fixed arguments
            if (buildChildArguments(&childArguments, &launcher, none.get(), unpackDirectory, &units, &systemError) !=
                    COMMAND_LINE_BUILT ||
                !launchChild(&childStart, &childArguments, unpackDirectory, childProgram, &exitCode_, &failure)) {
                exitCode_ = -2;
            }
        });
        auto start = Clock::now();
        while (!exists(started_) && secondsSince(start) < 30) Sleep(20);
        ASSERT_TRUE(exists(started_));
        Sleep(200);  // the handle is stored right after the start returned
    }
    int32_t finish() {
        launcher_.join();
        return exitCode_;
    }

    std::wstring folder_, started_;
    std::thread launcher_;
    int32_t exitCode_ = -1;
};

TEST_F(Supervision, NoChildYetReturnsAtOnce) {
    auto start = Clock::now();
    EXPECT_FALSE(onConsoleControl(OS_EVENT_INTERRUPT));
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(Supervision, ChildStillRunningAfterTheGracePeriodIsTerminated) {
    startChild(L"60000", L"9");
    auto start = Clock::now();
    EXPECT_FALSE(onConsoleControl(OS_EVENT_INTERRUPT));
    double waited = secondsSince(start);
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 30.0);
    EXPECT_EQ(finish(), 0);  // terminated with exit code 0
}

TEST_F(Supervision, ChildEndingWithinTheGracePeriodIsNotTerminated) {
    startChild(L"1500", L"7");
    auto start = Clock::now();
    EXPECT_FALSE(onConsoleControl(OS_EVENT_BREAK));
    EXPECT_LT(secondsSince(start), 4.5);
    EXPECT_EQ(finish(), 7);
}

// Codes 3 and 4 (reserved) and unknown ones are no event the launcher acts on.
TEST(ConsoleEvents, TheSeamNamesTheSystemsCodes) {
    struct Case {
        uint32_t code;
        OsEvent event;
    } cases[] = {
        {CTRL_C_EVENT, OS_EVENT_INTERRUPT}, {CTRL_BREAK_EVENT, OS_EVENT_BREAK}, {CTRL_CLOSE_EVENT, OS_EVENT_CLOSE},
        {CTRL_LOGOFF_EVENT, OS_EVENT_LOGOFF}, {CTRL_SHUTDOWN_EVENT, OS_EVENT_SHUTDOWN}, {3, OS_EVENT_OTHER},
        {4, OS_EVENT_OTHER}, {7, OS_EVENT_OTHER}, {100, OS_EVENT_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(osConsoleEventOf(c.code), c.event) << c.code;
}

TEST_F(Supervision, OtherEventsDoNothing) {
    startChild(L"2000", L"5");
    auto start = Clock::now();
    for (uint32_t code : {3u, 4u, 7u, 100u}) EXPECT_FALSE(onConsoleControl(osConsoleEventOf(code)));
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(finish(), 5);  // ran to its own end
}

TEST_F(Supervision, EveryActedOnEventGivesTheGracePeriod) {
    for (OsEvent event : {OS_EVENT_CLOSE, OS_EVENT_LOGOFF, OS_EVENT_SHUTDOWN}) {
        DeleteFileW(started_.c_str());
        startChild(L"60000", L"9");
        auto start = Clock::now();
        onConsoleControl(event);
        EXPECT_GE(secondsSince(start), 4.5) << event;
        EXPECT_EQ(finish(), 0) << event;
    }
}

}  // namespace
