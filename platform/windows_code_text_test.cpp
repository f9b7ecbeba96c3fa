#include "platform/windows_code_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/report_text.h"

namespace launcher {
namespace {

// Each kind of code is named from its own part of the list: one code has a
// different name in each, and a code a kind does not list is its number.
TEST(WindowsCodeText, EachKindIsNamedFromItsOwnList) {
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {hresultText(0), "0x00000000 S_OK"},
        {win32ErrorText(0), "0 ERROR_SUCCESS"},
        {waitResultText(0), "0x00000000 WAIT_OBJECT_0"},
        {hresultText(static_cast<HResult>(0x80070002u)),
         "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
        {win32ErrorText(3), "3 ERROR_PATH_NOT_FOUND"},
        {win32ErrorText(1223), "1223 ERROR_CANCELLED"},
        {waitResultText(0xFFFFFFFFu), "0xFFFFFFFF WAIT_FAILED"},
        // Not listed for the kind: the number alone.
        {win32ErrorText(4), "4"},
        {win32ErrorText(0x80004005u), "2147500037"},
        {hresultText(2), "0x00000002"},
        {waitResultText(1), "0x00000001"},
        {exitCodeText(3010), "3010 (0x00000BC2)"},
        {exitCodeText(0xC0000005u), "3221225477 (0xC0000005)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Every entry of the list is the name its code gets: no code is listed twice
// for one kind, where the first entry would hide the second.
TEST(WindowsCodeText, EveryListedNameIsTheOneItsCodeGets) {
#define HRESULT_NAME(code, name) \
    EXPECT_EQ(hresultText(static_cast<HResult>(code)), hexForReport(code) + " " + name);
#define WIN32_ERROR_NAME(code, name) \
    EXPECT_EQ(win32ErrorText(code), std::to_string(code) + " " + name);
#define WAIT_RESULT_NAME(code, name) \
    EXPECT_EQ(waitResultText(code), hexForReport(code) + " " + name);
#include "platform/windows_code_names.def"
}

}  // namespace
}  // namespace launcher
