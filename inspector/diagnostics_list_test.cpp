#include "inspector/diagnostics_list.h"

#include <gtest/gtest.h>

#include <set>

#include "inspector/report.h"

namespace launcher::inspector {
namespace {

// Every code of both lists, once, in their order, with what tools show of it:
// a name of its own, the severity the reports give it, and what to do.
TEST(DiagnosticsList, ListsEveryOutcomeAndKindOnceWithItsSeverityAndHelp) {
    std::vector<std::string_view> codes;
    for (const OutcomeInfo& info : kOutcomes) codes.push_back(info.code);
    for (const WarningKind kind : kWarningKinds) codes.push_back(warningKindCode(kind));

    const Json json = Json::parse(diagnosticsJson());
    const std::string text = diagnosticsText();
    ASSERT_EQ(json["diagnostics"].size(), codes.size());
    std::set<std::string> names;
    std::size_t textAt = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Json& entry = json["diagnostics"][i];
        EXPECT_EQ(entry["code"], codes[i]);
        EXPECT_TRUE(names.insert(entry["name"].get<std::string>()).second) << entry["name"];
        EXPECT_TRUE(entry["help"].get<std::string>().ends_with('.')) << codes[i];
        // The text gives the entries in the same order, each with its fix.
        textAt = text.find("\n" + std::string(codes[i]) + "  ", textAt);
        ASSERT_NE(textAt, std::string::npos) << codes[i];
        EXPECT_NE(text.find("Fix: " + entry["help"].get<std::string>(), textAt), std::string::npos);
    }
    EXPECT_EQ(diagnosticOf(Outcome::installerExited).severity, "none");
    EXPECT_EQ(json["diagnostics"][1]["severity"], "error");
    EXPECT_EQ(json["diagnostics"][1]["stage"], "ownDirectory");
    EXPECT_EQ(diagnosticOf(WarningKind::missingAtom).name, "MissingAtom");
    EXPECT_EQ(diagnosticOf(WarningKind::utf16).name, "Utf16");
    EXPECT_EQ(diagnosticOf(WarningKind::missingAtom).severity, "warning");
}

}  // namespace
}  // namespace launcher::inspector
