// Messages that carry a system error, with the system's own text for the code.
#include <gtest/gtest.h>

#include "../../launcher/messages.h"

namespace {

Messages messages;  // the room a start words its messages in

TEST(MessagesDeathTest, SystemErrorLineCarriesTheCodeAndTheSystemText) {
    // The system's text keeps its line break, which then stands before ")".
    EXPECT_EXIT(failWithSystemError(&messages, "Error, couldn't unpack file to target path.", 5), testing::ExitedWithCode(2),
                "^Error, couldn't unpack file to target path\\. \\(\\[Error 5\\] \\w.*\\.\r?\n\\)\n$");
    // A code without text leaves its place empty; the line is still written.
    EXPECT_EXIT(failWithSystemError(&messages, "Error, couldn't launch child", 0x7FFFFFF0), testing::ExitedWithCode(2),
                "^Error, couldn't launch child \\(\\[Error 2147483632\\] \\)\n$");
    EXPECT_EXIT(failWithSystemError(&messages, "Error, couldn't launch child", -5), testing::ExitedWithCode(2),
                "\\[Error -5\\]");
    // A main program that asks for more rights than the executable (one
    // packed with --execution-level asInvoker): the code and Windows' words
    // for it ("The requested operation requires elevation."), which Wine
    // does not have.
    EXPECT_EXIT(failWithSystemError(&messages, MESSAGE_LAUNCH_FAILED, 740), testing::ExitedWithCode(2),
                "^Error, couldn't launch child \\(\\[Error 740\\] .*\\s*\\)\n$");
}

}  // namespace
