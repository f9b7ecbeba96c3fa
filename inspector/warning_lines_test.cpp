// kvinspect's warning lines as editors and CI read them: MSBuild's canonical
// form, which VS Code's $msCompile and the MSBuild problem matchers of CI
// systems take apart into file, line, severity, code and message.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "inspector/test_problem_matchers.h"
#include "inspector/warning_kind.h"

namespace launcher::inspector {
namespace {

// Every kind, from every kind of origin: the matchers read back the file as
// the user can open it, the line, the kind's code and the message with the
// kind's key before it.
TEST(WarningLines, TheMatchersReadEveryKindFromEveryOrigin) {
    struct Origin {
        const char* name;
        std::u16string launcherPath;
        char16_t separator;
        std::string file;  // relative to the launcher's directory
        std::size_t line;
        std::string shown;  // the file as the line gives it
        std::string location;
    };
    const Origin origins[] = {
        {"a file's line", u"D:\\Media\\prefix-17-acme-de.exe", u'\\',
         "korvalen-17-acme-de\\kvatoms.xml", 5, "D:\\Media\\korvalen-17-acme-de\\kvatoms.xml", "5"},
        {"a whole file", u"D:\\Media\\prefix-17-acme-de.exe", u'\\', "setup\\setup.exe", 0,
         "D:\\Media\\setup\\setup.exe", ""},
        {"a folder with spaces and parentheses", u"D:\\Disc (2) \u00e9\\prefix-17-acme-de.exe",
         u'\\', "setup\\core.xml", 12, "D:\\Disc (2) \u00e9\\setup\\core.xml", "12"},
        {"a Linux path", u"\\media\\disc\\prefix-17-acme-de.exe", u'/',
         "korvalen-17-acme-de\\a.xml", 3, "/media/disc/korvalen-17-acme-de/a.xml", "3"},
        {"the command line", u"D:\\Media\\prefix-17-acme-de.exe", u'\\', "", 0, "kvinspect", ""},
    };
    for (const Origin& origin : origins) {
        RunExplanation explanation;
        explanation.launcherPath = origin.launcherPath;
        explanation.separator = origin.separator;
        for (const WarningKind kind : kWarningKinds) {
            const Warning warning(kind, origin.file, origin.line,
                                  "The value \"a: b\" (line 2) is: odd.");
            const std::string line = warningText(warning, explanation);
            SCOPED_TRACE(std::string(origin.name) + ": " + line);
            const std::optional<testing::MatchedDiagnostic> read = testing::readByMatchers(line);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->file, origin.shown);
            EXPECT_EQ(read->location, origin.location);
            EXPECT_EQ(read->severity, "warning");
            EXPECT_EQ(read->code, warningKindCode(kind));
            EXPECT_EQ(read->message, std::string(warningKindKey(kind)) + ": " + warning.message());
        }
    }
}

// The matchers read no line of a report that is not a warning as one.
TEST(WarningLines, OtherReportLinesAreNotReadAsWarnings) {
    for (const char* line :
         {"Reason: KVL0005: Neither manifest location opens beside the launcher: \"a\" nor \"b\".",
          "  line 3 <InstallerEXE> \"setup\\setup.exe\": installer",
          "Exit status: 1, at stage 5 (manifest location)", "Warnings: 2"})
        EXPECT_FALSE(testing::readByMatchers(line).has_value()) << line;
}

}  // namespace
}  // namespace launcher::inspector
