#include "params/command_line_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

struct ScanOutcome {
    OptionScanResult result;
    LaunchRequest request;
};

// Runs the option scan over "launcher.exe" followed by `arguments`.
ScanOutcome scan(const std::vector<std::u16string>& arguments) {
    std::vector<const char16_t*> argv{u"launcher.exe"};
    for (const std::u16string& argument : arguments) argv.push_back(argument.c_str());
    ScanOutcome outcome;
    outcome.result =
        parseCommandLineOptions(static_cast<int>(argv.size()), argv.data(), outcome.request);
    return outcome;
}

std::string describe(const std::vector<std::u16string>& arguments) {
    std::string text;
    for (const std::u16string& argument : arguments) text += "[" + toUtf8(argument) + "]";
    return text;
}

struct ScanCase {
    std::vector<std::u16string> arguments;
    OptionScanResult result;
    std::u16string oid{}, dp{}, brand{}, locale{};
};

constexpr auto ok = OptionScanResult::ok;
constexpr auto missing = OptionScanResult::missingValue;
constexpr auto unsafe = OptionScanResult::unsafeValue;

void expectScan(const ScanCase& c) {
    SCOPED_TRACE(describe(c.arguments));
    const ScanOutcome outcome = scan(c.arguments);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result != ok) return;
    EXPECT_EQ(toUtf8(outcome.request.oid), toUtf8(c.oid));
    EXPECT_EQ(toUtf8(outcome.request.dp), toUtf8(c.dp));
    EXPECT_EQ(toUtf8(outcome.request.brand), toUtf8(c.brand));
    EXPECT_EQ(toUtf8(outcome.request.locale), toUtf8(c.locale));
    EXPECT_TRUE(outcome.request.args.empty());
}

TEST(OptionScan, ValueOptionsFillTheirFields) {
    const ScanCase cases[] = {
        {{}, ok, u"", u"", u"", u""},
        {{u"/oid", u"17"}, ok, u"17", u"", u"", u""},
        {{u"/dp", u"X"}, ok, u"", u"X", u"", u""},
        {{u"/brand", u"acme"}, ok, u"", u"", u"acme", u""},
        {{u"/locale", u"de-AT"}, ok, u"", u"", u"", u"de-AT"},
        {{u"/oid", u"1", u"/dp", u"d", u"/brand", u"b", u"/locale", u"l"},
         ok,
         u"1",
         u"d",
         u"b",
         u"l"},
        // Values are copied as they are.
        {{u"/dp", u"code name \"q\""}, ok, u"", u"code name \"q\"", u"", u""},
        {{u"/oid", u"-5"}, ok, u"-5", u"", u"", u""},
        // The later value wins, an empty one included.
        {{u"/oid", u"1", u"/oid", u"2"}, ok, u"2", u"", u"", u""},
        {{u"/brand", u"a", u"/brand", u""}, ok, u"", u"", u"", u""},
        // An empty argument is a usable value.
        {{u"/dp", u""}, ok, u"", u"", u"", u""},
        {{u"/oid", u"", u"/locale", u"de"}, ok, u"", u"", u"", u"de"},
        // Anything that is not an option word is skipped.
        {{u"x", u"/oid", u"5", u"y"}, ok, u"5", u"", u"", u""},
        {{u"/oidx", u"5", u"oid", u"6", u"-oid", u"7", u"/oi", u"/oid ", u"8"},
         ok,
         u"",
         u"",
         u"",
         u""},
        {{u"/", u"//oid", u"/args/"}, ok, u"", u"", u"", u""},
        // Values that begin like an option word are still values when they do
        // not begin with "/".
        {{u"/dp", u"\\oid"}, ok, u"", u"\\oid", u"", u""},
    };
    for (const ScanCase& c : cases) expectScan(c);
}

TEST(OptionScan, OptionWordsFoldOnlyAsciiLetters) {
    const ScanCase cases[] = {
        {{u"/OID", u"1"}, ok, u"1", u"", u"", u""},
        {{u"/Dp", u"2"}, ok, u"", u"2", u"", u""},
        {{u"/bRaNd", u"3"}, ok, u"", u"", u"3", u""},
        {{u"/LOCALE", u"4"}, ok, u"", u"", u"", u"4"},
        // A locale-aware fold would take U+0130 (capital I with dot) for "i"
        // and U+212A (Kelvin sign) for "k"; neither is an ASCII letter.
        {{u"/o\u0130d", u"1"}, ok, u"", u"", u"", u""},
        {{u"/\u212Aoid", u"1"}, ok, u"", u"", u"", u""},
        // Units whose low byte is an ASCII letter are not letters either.
        {{u"/o\u0149d", u"1"}, ok, u"", u"", u"", u""},
        {{u"/\u0144p", u"1"}, ok, u"", u"", u"", u""},
        // Folding must leave non-letters alone: a fold by bit 0x20 would take
        // U+000F for "/".
        {{u"\u000Foid", u"1", u"\u000FDP", u"2"}, ok, u"", u"", u"", u""},
        {{u"/ARGS", u"/oid"}, ok, u"", u"", u"", u""},
        {{u"/aRgS", u"/oid"}, ok, u"", u"", u"", u""},
    };
    for (const ScanCase& c : cases) expectScan(c);

    // U+017F (long s) folds to "s" in Unicode: taken for "/args" it would end
    // the scan; as an ordinary argument the "/oid" after it lacks its value.
    EXPECT_EQ(scan({u"/arg\u017F", u"/oid"}).result, missing);
    EXPECT_EQ(scan({u"/ARG\u017F", u"/oid"}).result, missing);
}

TEST(OptionScan, OptionWithoutUsableValueIsMissing) {
    const ScanCase cases[] = {
        {{u"/oid"}, missing},
        {{u"/DP"}, missing},
        {{u"/brand", u"acme", u"/locale"}, missing},
        {{u"/oid", u"17", u"/brand", u"acme", u"/dp"}, missing},
        {{u"/oid", u"/dp", u"X"}, missing},
        {{u"/dp", u"/x"}, missing},
        {{u"/locale", u"/"}, missing},
        {{u"/brand", u"/args"}, missing},
        // Missing even after a fine value for the same option.
        {{u"/oid", u"1", u"/oid"}, missing},
    };
    for (const ScanCase& c : cases) expectScan(c);
}

TEST(OptionScan, ArgsEndsTheScan) {
    const ScanCase cases[] = {
        {{u"/args", u"/oid", u"x"}, ok, u"", u"", u"", u""},
        {{u"/args", u"/oid"}, ok, u"", u"", u"", u""},
        {{u"/oid", u"17", u"/args", u"/brand", u"b", u"/locale"}, ok, u"17", u"", u"", u""},
        {{u"/dp", u"X", u"/ARGS", u"/dp", u"Y"}, ok, u"", u"X", u"", u""},
        {{u"/args"}, ok, u"", u"", u"", u""},
    };
    for (const ScanCase& c : cases) expectScan(c);
}

TEST(OptionScan, ProgramNameIsNeverExamined) {
    const char16_t* argv[] = {u"/oid"};
    LaunchRequest request;
    EXPECT_EQ(parseCommandLineOptions(1, argv, request), ok);

    const char16_t* argvWithValue[] = {u"/oid", u"5"};
    EXPECT_EQ(parseCommandLineOptions(2, argvWithValue, request), ok);
    EXPECT_TRUE(request.oid.empty());
}

TEST(OptionScan, PathSeparatorInDirectoryValuesIsUnsafe) {
    const ScanCase cases[] = {
        {{u"/oid", u"a\\b"}, unsafe},
        {{u"/oid", u"\\"}, unsafe},
        {{u"/oid", u"..\\..\\x"}, unsafe},
        {{u"/brand", u"a/b"}, unsafe},
        {{u"/locale", u"de/"}, unsafe},
        {{u"/LOCALE", u"..\\de"}, unsafe},
        {{u"/oid", u"1", u"/brand", u"ok", u"/locale", u"x\\y"}, unsafe},
        // The code name does not name a directory and may hold both.
        {{u"/dp", u"a\\b/c"}, ok, u"", u"a\\b/c", u"", u""},
        // Other punctuation is allowed in directory values.
        {{u"/oid", u"..", u"/brand", u"a:b", u"/locale", u"de.AT"},
         ok,
         u"..",
         u"",
         u"a:b",
         u"de.AT"},
        // After "/args" nothing is examined, unsafe values included.
        {{u"/args", u"/oid", u"a\\b"}, ok, u"", u"", u"", u""},
    };
    for (const ScanCase& c : cases) expectScan(c);
}

struct PassThroughCase {
    std::u16string commandLine;
    std::u16string args;
};

TEST(PassThroughArgs, TextAfterTheExactMarkerVerbatim) {
    const PassThroughCase cases[] = {
        {u"", u""},
        {u"/args", u""},
        {u"/args ", u""},
        {u"/args x", u"x"},
        {u"prefix-17-acme-de.exe", u""},
        {u"prefix.exe /args", u""},
        {u"prefix.exe /args x", u"x"},
        {u"prefix.exe /args  \"a b\" /oid 5  ", u" \"a b\" /oid 5  "},
        {u"prefix.exe /ARGS x", u""},
        {u"prefix.exe /Args x", u""},
        {u"prefix.exe \"/args\" x", u""},
        {u"prefix.exe /args\tx", u""},
        {u"prefix.exe /dp \"v /args tail\" /oid 5", u"tail\" /oid 5"},
        {u"prefix.exe /args a /args b", u"a /args b"},
        {u"prefix.exe/args x", u"x"},
        {u"\"C:\\dir /args x\\prefix.exe\" /oid 5", u"x\\prefix.exe\" /oid 5"},
        {u"p /args \u00e9\u00a0\u20ac\U0001F600", u"\u00e9\u00a0\u20ac\U0001F600"},
        {u"p /args \r\n", u"\r\n"},
    };
    for (const PassThroughCase& c : cases) {
        SCOPED_TRACE(toUtf8(c.commandLine));
        LaunchRequest request;
        extractPassThroughArgs(c.commandLine, request);
        EXPECT_EQ(toUtf8(request.args), toUtf8(c.args));
        EXPECT_EQ(request.args, c.args);
    }
}

TEST(PassThroughArgs, TouchesNothingButArgs) {
    LaunchRequest request;
    request.oid = u"1";
    request.dp = u"d";
    extractPassThroughArgs(u"p /args /oid 2 /dp e", request);
    EXPECT_EQ(toUtf8(request.args), "/oid 2 /dp e");
    EXPECT_EQ(toUtf8(request.oid), "1");
    EXPECT_EQ(toUtf8(request.dp), "d");
}

}  // namespace
}  // namespace launcher
