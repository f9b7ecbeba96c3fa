// Bad input end to end: whole runs against the fake seam with real bytes in
// the manifest and atom files and odd command lines. Every run must end with
// the status the rules give, start the installer with exactly the arguments
// they give (or start nothing), and leave no resource behind.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_launcher.h"
#include "platform/testing/fake_windows.h"

namespace launcher {
namespace {

using namespace std::string_literals;

// The 17, acme and de here match the program name that launch() passes, prefix-17-acme-de.exe;
// change one and the manifest is no longer found.
constexpr char16_t kManifestPath[] = u"korvalen-17-acme-de\\kvatoms.xml";
// The leading space separates this piece from whatever argument comes before it, so argumentsFor
// can append it as it stands.
const std::string kManifestPiece = " ..\\korvalen-17-acme-de\\kvatoms.xml";
// Neither 0 nor 1, so that this status can be confused neither with the launcher's own failure
// status nor with a Result left at its default.
constexpr int kInstallerExitCode = 42;

// The indentation matters to the cases built on it: tags are still found after white space at the
// start of a line.
const std::string kGoodManifest =
    "<?xml version=\"1.0\"?>\n<Package>\n"
    "  <InstallerEXE>setup\\setup.exe</InstallerEXE>\n"
    "  <DPCodeName>Falcon</DPCodeName>\n"
    "</Package>\n";

// The argument string for the package the fake's file name names.
std::string argumentsFor(const std::string& dp, const std::string& passThrough = "") {
    // argumentsFor("Falcon", "y") gives " /dp Falcon /locale de y
    // ..\korvalen-17-acme-de\kvatoms.xml". The space in front stays even when nothing precedes it,
    // and "/oem" can be put directly before it.
    return " /dp " + dp + " /locale de" + (passThrough.empty() ? "" : " " + passThrough) +
           kManifestPiece;
}

// Works for ASCII only: each character is followed by a zero byte, so "<" becomes 3C 00. The
// braces make a string of these two characters; parentheses would mean a count and a fill
// character.
std::string utf16le(const std::string& ascii, bool byteOrderMark) {
    std::string bytes = byteOrderMark ? "\xFF\xFE" : "";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

// The zero byte comes first, so "<" becomes 00 3C and the file begins with a NUL. No byte-order
// mark is written.
std::string utf16be(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{'\0', c};
    return bytes;
}

// An unset start means that no installer was started, which the status alone does not say.
struct Result {
    int status = 0;
    std::optional<FakeStart> start;
};

class BadInput : public ::testing::Test {
protected:
    // Holds only for the first fake: a test that assigns a new FakeWindows must set the exit code
    // again.
    BadInput() { windows.exitCode = kInstallerExitCode; }

    // Takes the bytes by value so that the tests with very large manifests can move theirs in.
    void manifest(std::string bytes) { windows.addPackageFile(kManifestPath, std::move(bytes)); }

    // Runs the launcher with these arguments after the program name; the raw
    // command line is the given one, or the arguments joined by spaces.
    Result launch(const std::vector<WideString>& arguments = {},
                  std::optional<WideString> commandLine = std::nullopt) {
        // The pointers refer to the strings in `arguments`, which must stay unchanged until the
        // run is over. The closing null is not counted: {/dp, Cmd} makes four entries and an argc
        // of 3.
        std::vector<const char16_t*> argv{u"prefix-17-acme-de.exe"};
        WideString joined = argv[0];
        for (const WideString& argument : arguments) {
            argv.push_back(argument.c_str());
            // No quotes are added, so a case whose raw text needs them has to give its own command
            // line.
            joined += u' ' + argument;
        }
        argv.push_back(nullptr);
        // An empty command line that was given is used as it is; only nullopt selects the joined
        // text.
        windows.rawCommandLine = commandLine.value_or(joined);
        Result result;
        result.status = runLauncher(static_cast<int>(argv.size() - 1), argv.data(), windows);
        // These checks sit here so that they cover each run of the fixture, whatever the test
        // itself looks at: at most one installer start, nothing left open and nothing released
        // wrongly.
        EXPECT_LE(windows.startedInstallers.size(), 1u);
        if (!windows.startedInstallers.empty()) result.start = windows.startedInstallers.front();
        EXPECT_EQ(windows.outstandingTotal(), 0u);
        EXPECT_EQ(windows.badReleases, 0);
        return result;
    }

    FakeWindows windows;  // the service is not registered: the shell route runs
};

void expectNothingStarted(const Result& result) {
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(result.start.has_value());
}

void expectStarted(const Result& result, const std::string& arguments,
                   const std::string& installer = "setup\\setup.exe") {
    EXPECT_EQ(result.status, kInstallerExitCode);
    // Guards the uses of start below. A failed ASSERT returns from this helper only, so the
    // calling test goes on.
    ASSERT_TRUE(result.start.has_value());
    EXPECT_EQ(result.start->arguments, arguments);
    // The path is expected without quotes, the form in which the shell route hands it over.
    EXPECT_EQ(result.start->file, "C:\\Packages\\" + installer);
}

struct ManifestCase {
    const char* name;
    std::string bytes;
    std::vector<WideString> arguments;
    // Empty can serve as the mark because a real argument string is never empty: argumentsFor
    // gives at least the /dp and /locale parts.
    std::string expectedArguments;  // empty: nothing may start
};

TEST_F(BadInput, ManifestBytes) {
    const std::string tags =
        "<InstallerEXE>setup\\setup.exe</InstallerEXE>\n<DPCodeName>Falcon</DPCodeName>\n";
    // The two CR cases hold the same bytes: without an LF the file is one line, so the code name
    // is not at a line's start and only /dp can supply it. A byte-order mark hides a tag directly
    // behind it but does no harm before the declaration. The literals with an embedded NUL need
    // the s suffix, or the string would end at that NUL.
    const std::vector<ManifestCase> cases{
        {"empty file", "", {}, ""},
        {"no tags at all", "<?xml version=\"1.0\"?>\n<Package>\n</Package>\n", {}, ""},
        {"UTF-16 with byte-order mark", utf16le(kGoodManifest, true), {}, ""},
        {"UTF-16 without byte-order mark", utf16le(kGoodManifest, false), {}, ""},
        {"UTF-16 big-endian", utf16be(kGoodManifest), {}, ""},
        {"UTF-8 byte-order mark before the installer line", "\xEF\xBB\xBF" + tags, {}, ""},
        {"UTF-8 byte-order mark before the declaration",
         "\xEF\xBB\xBF" + kGoodManifest,
         {},
         argumentsFor("Falcon")},
        {"CR line ends",
         "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r<DPCodeName>Falcon<\r",
         {},
         ""},
        {"CR line ends, code name from the command line",
         "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r<DPCodeName>Falcon<\r",
         {u"/dp", u"Cmd"},
         argumentsFor("Cmd")},
        {"CR LF line ends",
         "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n<DPCodeName>Falcon<\r\n",
         {},
         argumentsFor("Falcon")},
        {"CR kept before the value's end",
         "<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F\r<\n",
         {},
         argumentsFor("F\r")},
        {"0x1A before the code name",
         "<InstallerEXE>setup\\setup.exe<\n\x1A<DPCodeName>F<\n",
         {},
         ""},
        {"0x1A hides a later installer line",
         tags + "\x1A<InstallerEXE>late.exe<\n",
         {},
         argumentsFor("Falcon")},
        {"NUL inside the code name",
         "<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F\0x<\n"s,
         {},
         ""},
        {"NUL after the code name's end",
         "<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F<\0x\n"s,
         {},
         argumentsFor("F")},
        {"NUL before the installer tag",
         "\0<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F<\n"s,
         {},
         ""},
        {"unterminated last line",
         "<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F</DPCodeName>",
         {},
         argumentsFor("F")},
        {"unterminated last line without its closing tag",
         "<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F",
         {},
         ""},
        {"no installer line", "<DPCodeName>F</DPCodeName>\n", {}, ""},
        {"last installer line empty", tags + "<InstallerEXE></InstallerEXE>\n", {}, ""},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case, since starts and files would otherwise carry over and launch()
        // allows only one start.
        windows = FakeWindows();
        windows.exitCode = kInstallerExitCode;
        manifest(c.bytes);
        const Result result = launch(c.arguments);
        if (c.expectedArguments.empty()) {
            expectNothingStarted(result);
        } else {
            expectStarted(result, c.expectedArguments);
        }
    }
}

TEST_F(BadInput, AllByteValues) {
    // Every byte but the four that end a value (NUL, LF, 0x1A, "<") in the
    // installer path and the code name, taken one unit each; then a line of
    // all 256 values in order, whose 0x1A ends the file.
    std::string low, high;
    // Leaves 124 characters, 1 to 0x7F without three. With the 14 of the tag and the closing "<"
    // the line stays well inside one 259-unit piece.
    for (int b = 1; b < 0x80; ++b)
        if (b != '\n' && b != 0x1A && b != '<') low += static_cast<char>(b);
    for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
    std::string everything;
    // The LF at 10 breaks this text into lines, and the 0x1A at 26 then ends the file, so late.exe
    // must not replace the installer.
    for (int b = 0; b < 0x100; ++b) everything += static_cast<char>(b);
    manifest("<InstallerEXE>" + low + "<\n<DPCodeName>" + high + "<\n" + everything +
             "\n<InstallerEXE>late.exe<\n");

    const Result result = launch();
    // Bytes from 0x80 up are not UTF-8 by themselves, so the expected text is widened and
    // converted before it is compared with what the fake recorded.
    expectStarted(result, toUtf8(widen(argumentsFor(high))), toUtf8(widen(low)));
}

TEST_F(BadInput, HundredMegabyteManifest) {
    // A million lines of 100 bytes that each nearly hold an installer tag, then
    // the real lines: the last installer line wins after 100 MB.
    const std::string nearMiss = "<InstallerEXE>" + std::string(85, 'x') + "\n";
    // 14 for the tag, 85 for the filler and 1 for the LF. No "<" follows the filler, so the line
    // gives no value even though its tag matches.
    ASSERT_EQ(nearMiss.size(), 100u);
    std::string bytes = "<InstallerEXE>first.exe</InstallerEXE>\n";
    // Keeps the loop from regrowing the string: the first line's 39 bytes and the 100,000,000 of
    // the loop fit.
    bytes.reserve(100'000'100);
    for (int line = 0; line < 1'000'000; ++line) bytes += nearMiss;
    bytes += "<DPCodeName>Falcon</DPCodeName>\n<InstallerEXE>setup\\last.exe</InstallerEXE>\n";
    manifest(std::move(bytes));

    expectStarted(launch(), argumentsFor("Falcon"), "setup\\last.exe");
}

TEST_F(BadInput, MillionLineManifest) {
    // Installer lines (the last wins), empty code names (skipped) and "True"
    // (not true) in turn, then the lines that decide.
    std::string bytes;
    for (int line = 0; line < 1'000'000; ++line) {
        switch (line % 3) {
            case 0:
                // 999,999 is divisible by 3, so the loop's last line is an installer line and
                // v999999.exe is the one to expect.
                bytes.append(" <InstallerEXE>v").append(std::to_string(line)).append(".exe<\n");
                break;
            case 1:
                // An empty code name must not keep the later "Late" from being taken.
                bytes.append("\t<DPCodeName><\r\n");
                break;
            default:
                // The value is compared with its case, so only the "true" after the loop may bring
                // "/oem" into the arguments.
                bytes.append("<OEM>True<\n");
        }
    }
    bytes += "<DPCodeName>Late</DPCodeName>\n<OEM>true</OEM>\n";
    manifest(std::move(bytes));

    expectStarted(launch(), "/oem" + argumentsFor("Late"), "v999999.exe");
}

TEST_F(BadInput, TenMegabyteLine) {
    // One line of 10 MB: tags count only at the start of a 259-unit piece, after
    // white space; the decoy one unit later does not.
    std::string line(10'000'000, 'x');
    // Overwrites as many characters as it writes, so the line keeps its length and the offsets of
    // the other places do not shift.
    auto place = [&line](std::size_t at, const std::string& text) {
        line.replace(at, text.size(), text);
    };
    place(259 * 1000, "<InstallerEXE>setup\\far.exe<");
    place(259 * 20000, "   <DPCodeName>Far</DPCodeName>");
    // Lies behind far.exe on purpose: the last installer wins, so a decoy that counted would show
    // up as the installer started.
    place(259 * 30000 + 1, "<InstallerEXE>decoy.exe<");
    manifest(line + "\n");

    expectStarted(launch(), argumentsFor("Far"), "setup\\far.exe");
}

TEST_F(BadInput, ValuesAtTheLengthLimits) {
    // A value ends with the "<" in the same 259-unit piece: 244 units after an
    // unindented "<InstallerEXE>", 242 after two spaces, 246 after "<DPCodeName>".
    struct LimitCase {
        const char* name;
        std::string installerLine;
        std::string dpLine;
        // One empty field decides for the case; dp is not looked at then.
        std::string installer;  // empty: nothing may start
        std::string dp;
    };
    // 6 for "setup\", 234 and 4 for ".exe" make 244. With the 14 of the tag, the "<" is unit 259,
    // the last of the piece; one more character pushes it into the next piece and the value is
    // lost.
    const std::string exe244 = "setup\\" + std::string(234, 'i') + ".exe";
    const std::string exe245 = "setup\\" + std::string(235, 'i') + ".exe";
    // Two spaces of indentation use up two units of the same piece: 2 + 14 + 242 + 1 = 259.
    const std::string exe242 = "setup\\" + std::string(232, 'i') + ".exe";
    const std::string exe243 = "setup\\" + std::string(233, 'i') + ".exe";
    // The shorter tag leaves more room: 12 + 246 + 1 = 259, while 247 comes to 260.
    const std::string dp246(246, 'd'), dp247(247, 'd');
    ASSERT_EQ(exe244.size(), 244u);
    // The line that is not under test stays short and valid, so that a run without a start can
    // only come from the one at its limit.
    const std::string dpLine = "<DPCodeName>F</DPCodeName>\n";
    const std::string installerLine = "<InstallerEXE>setup\\setup.exe<\n";
    const std::vector<LimitCase> cases{
        {"installer 244", "<InstallerEXE>" + exe244 + "</InstallerEXE>\n", dpLine, exe244, "F"},
        {"installer 244, CR LF", "<InstallerEXE>" + exe244 + "</InstallerEXE>\r\n", dpLine, exe244,
         "F"},
        {"installer 245", "<InstallerEXE>" + exe245 + "</InstallerEXE>\n", dpLine, "", ""},
        {"indented installer 242", "  <InstallerEXE>" + exe242 + "<\n", dpLine, exe242, "F"},
        {"indented installer 243", "  <InstallerEXE>" + exe243 + "<\n", dpLine, "", ""},
        {"code name 246", installerLine, "<DPCodeName>" + dp246 + "</DPCodeName>\n",
         "setup\\setup.exe", dp246},
        {"code name 247", installerLine, "<DPCodeName>" + dp247 + "</DPCodeName>\n", "", ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        windows = FakeWindows();
        windows.exitCode = kInstallerExitCode;
        manifest(c.installerLine + c.dpLine);
        const Result result = launch();
        if (c.installer.empty()) {
            expectNothingStarted(result);
        } else {
            expectStarted(result, argumentsFor(c.dp), c.installer);
        }
    }
}

struct AtomCase {
    const char* name;
    std::string bytes;
    // Also names the expected route: shell when true, service when false.
    bool asksForCredentials;
};

// With the service registered, an atom file that asks for the current user's
// credentials sends the launch through the shell; otherwise the service runs.
TEST_F(BadInput, AtomFileBytes) {
    const std::string tag = "<RequiresCurrentUserCredentials>";
    const std::string yes = tag + "true</RequiresCurrentUserCredentials>\n";
    std::string allBytes;
    // Put before the tag, these bytes end the file at their 0x1A, so the tag behind them must not
    // be seen.
    for (int b = 0; b < 0x100; ++b) allBytes += static_cast<char>(b);
    std::string millionLines;
    // Blank lines and lines with a foreign tag in turn: neither may end the reading early.
    for (int line = 0; line < 1'000'000; ++line) millionLines.append(line % 2 ? "\t<x>\n" : "\n");
    std::string longLine(10'000'000, 'y');
    // Starts at a multiple of 259, where a tag counts. The LF of `yes` is left out, since it would
    // break the long line in two.
    longLine.replace(259 * 9000, yes.size() - 1, yes.substr(0, yes.size() - 1));

    const std::vector<AtomCase> cases{
        {"empty file", "", false},
        {"true", yes, true},
        {"UTF-16 with byte-order mark", utf16le(yes, true), false},
        {"UTF-16 without byte-order mark", utf16le(yes, false), false},
        {"UTF-8 byte-order mark before the tag", "\xEF\xBB\xBF" + yes, false},
        {"UTF-8 byte-order mark, tag on the second line", "\xEF\xBB\xBF<Atom>\n" + yes, true},
        {"CR line ends", "<Atom>\r" + yes, false},
        {"CR LF line ends", "<Atom>\r\n" + tag + "true</RequiresCurrentUserCredentials>\r\n", true},
        {"CR inside the value", tag + "true\r</RequiresCurrentUserCredentials>\n", false},
        {"NUL inside the value", tag + "true\0<\n"s, false},
        {"0x1A before the tag", "<Atom>\n\x1A" + yes, false},
        {"all byte values before the tag", allBytes + "\n" + yes, false},
        {"unterminated last line", tag + "true<", true},
        {"a million lines, then true", millionLines + yes, true},
        {"a million lines, then 0x1A and true", millionLines + "\x1A" + yes, false},
        {"tag at a piece start of a 10 MB line", longLine, true},
        {"upper-case TRUE", tag + "TRUE<\n", false},
    };
    for (const AtomCase& c : cases) {
        SCOPED_TRACE(c.name);
        windows = FakeWindows();
        windows.exitCode = kInstallerExitCode;
        // Without the service each run would take the shell, and the route could not tell whether
        // the credentials were asked for.
        windows.registerLaunchService();
        manifest("<InstallerEXE>setup\\setup.exe<\n<DPCodeName>F<\n<atom>a.xml</atom>\n");
        // The atom name in the manifest is relative to the installer's directory, here setup, and
        // not to the manifest's.
        windows.addPackageFile(u"setup\\a.xml", c.bytes);
        const Result result = launch();
        EXPECT_EQ(result.status, kInstallerExitCode);
        ASSERT_TRUE(result.start.has_value());
        // Both routes give the same status and arguments, so the route is what shows how the atom
        // file was read.
        EXPECT_EQ(result.start->route, c.asksForCredentials ? "shell" : "service");
        EXPECT_EQ(result.start->arguments, argumentsFor("F"));
        // Credentials required: nothing of the service route runs.
        EXPECT_EQ(windows.countCalls("coInitialize"), c.asksForCredentials ? 0u : 1u);
    }
}

TEST_F(BadInput, AtomNamesAtTheLengthLimit) {
    // "<atom>" leaves 252 units for the name; a 253-unit name gives no atom.
    // The launcher sits at a drive's root and the installer directory is
    // empty, so that the atom file's path (the drive, two backslashes and the
    // name) stays within the 259 characters Windows opens.
    for (const std::size_t length : {252u, 253u}) {
        SCOPED_TRACE(length);
        windows = FakeWindows();
        // With a name of 252 units the path is 2 + 2 + 252 = 256 units, and 257 with 253, so the
        // path limit does not decide either case.
        windows.ownPath = u"C:\\prefix-17-acme-de.exe";
        windows.exitCode = kInstallerExitCode;
        windows.registerLaunchService();
        const std::string name(length, 'n');
        manifest("<InstallerEXE>\\setup.exe<\n<DPCodeName>F<\n<atom>" + name + "</atom>\n");
        // The file exists and asks for credentials at both lengths.
        windows.addPackageFile(u"\\" + widen(name), "<RequiresCurrentUserCredentials>true<\n");
        const Result result = launch();
        ASSERT_TRUE(result.start.has_value());
        // At 253 the "<" would be unit 260, one past the piece. The service route then shows that
        // the name was not taken, since the file itself would have led to the shell.
        EXPECT_EQ(result.start->route, length == 252 ? "shell" : "service");
    }
}

struct CommandLineCase {
    const char* name;
    std::vector<WideString> arguments;
    // nullopt and an empty string differ: the latter is a run whose raw command line is really
    // empty.
    std::optional<WideString> commandLine;  // default: the arguments joined
    std::string expectedArguments;          // empty: nothing may start
};

TEST_F(BadInput, CommandLines) {
    const WideString program = u"prefix-17-acme-de.exe";
    // Options come from argv and the pass-through text from the raw line, so the two can disagree.
    // For /dp "a /args b" the code name is the whole value, yet the text behind the marker, b", is
    // passed on as well. /ARGS ends the option scan, so the /oid after it is ignored, whereas
    // /argsx does not and the missing package ends the run. One space belongs to the marker: of
    // three, two are kept.
    const std::vector<CommandLineCase> cases{
        {"no arguments", {}, std::nullopt, argumentsFor("Falcon")},
        {"empty arguments", {u"", u"", u""}, std::nullopt, argumentsFor("Falcon")},
        {"empty /dp value: the manifest's code name",
         {u"/dp", u""},
         std::nullopt,
         argumentsFor("Falcon")},
        {"empty /oid value: the file name's package",
         {u"/oid", u""},
         std::nullopt,
         argumentsFor("Falcon")},
        {"empty /locale value: the file name's locale",
         {u"/locale", u""},
         std::nullopt,
         argumentsFor("Falcon")},
        {"empty command line", {}, u"", argumentsFor("Falcon")},
        {"/dp without a value", {u"/dp"}, std::nullopt, ""},
        {"/dp followed by an option", {u"/dp", u"/locale", u"de"}, std::nullopt, ""},
        {"/oid naming another directory", {u"/oid", u"..\\17"}, std::nullopt, ""},
        {"/brand with a forward slash", {u"/brand", u"a/b"}, std::nullopt, ""},
        {"/oid of a missing package", {u"/argsx", u"/oid", u"x"}, std::nullopt, ""},
        {"quotes passed through",
         {u"/args", u"--name", u"a b", u"c"},
         program + u" /args --name \"a b\" \"c\"",
         argumentsFor("Falcon", "--name \"a b\" \"c\"")},
        {"marker inside a quoted value",
         {u"/dp", u"a /args b"},
         program + u" /dp \"a /args b\"",
         argumentsFor("a /args b", "b\"")},
        {"upper-case /ARGS stops the scan only",
         {u"/ARGS", u"/oid", u"x"},
         std::nullopt,
         argumentsFor("Falcon")},
        {"quoted /args", {u"/args"}, program + u" \"/args\"", argumentsFor("Falcon")},
        {"/args at the end", {u"/args"}, program + u" /args", argumentsFor("Falcon")},
        {"/args and a space at the end", {u"/args"}, program + u" /args ", argumentsFor("Falcon")},
        {"marker inside an argument", {u"x/args", u"y"}, std::nullopt, argumentsFor("Falcon", "y")},
        {"two markers",
         {u"/args", u"a", u"/args", u"b"},
         std::nullopt,
         argumentsFor("Falcon", "a /args b")},
        {"spaces after the marker kept",
         {u"/args", u"a"},
         program + u" /args   a  ",
         argumentsFor("Falcon", "  a  ")},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        windows = FakeWindows();
        windows.exitCode = kInstallerExitCode;
        manifest(kGoodManifest);
        // The arguments and the raw line go in separately, so a case can give quotes that its argv
        // no longer has.
        const Result result = launch(c.arguments, c.commandLine);
        if (c.expectedArguments.empty()) {
            expectNothingStarted(result);
        } else {
            expectStarted(result, c.expectedArguments);
        }
    }
}

TEST_F(BadInput, CommandLinesOf32000Characters) {
    manifest(kGoodManifest);
    // Far beyond the 259-unit piece of the manifest reader, which must not limit values from the
    // command line.
    const std::string text(32'000, 'q');

    // Pass-through text of 32 000 characters.
    Result result = launch({u"/args", widen(text)});
    expectStarted(result, argumentsFor("Falcon", text));

    // A "/dp" value of 32 000 characters.
    windows = FakeWindows();
    windows.exitCode = kInstallerExitCode;
    manifest(kGoodManifest);
    result = launch({u"/dp", widen(text)});
    expectStarted(result, argumentsFor(text));

    // 32 000 characters of repeated options: the last value wins.
    windows = FakeWindows();
    windows.exitCode = kInstallerExitCode;
    manifest(kGoodManifest);
    std::vector<WideString> arguments;
    std::size_t length = 0;
    // Stops at the first pair that brings the length to 32,000, so the number of pairs follows
    // from the length of the values.
    for (int i = 0; length < 32'000; ++i) {
        arguments.push_back(u"/DP");
        arguments.push_back(widen("v" + std::to_string(i)));
        // The 5 stands for "/DP" and the two spaces that launch() puts in when joining: the pair
        // with v0 adds 2 + 5 = 7.
        length += arguments.back().size() + 5;
    }
    // The loop numbers the values, so each differs from the others and an earlier one taken by
    // mistake would not match.
    const std::string last = toUtf8(arguments.back());
    result = launch(arguments);
    expectStarted(result, argumentsFor(last));
}

}  // namespace
}  // namespace launcher
