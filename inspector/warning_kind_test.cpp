#include "inspector/warning_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace launcher::inspector {
namespace {

using KeyAndCode = std::pair<std::string, std::string>;

// The keys and codes in the first two columns of the table of warning kinds
// in docs/checking-a-package.md, in its order.
std::vector<KeyAndCode> documentedKinds() {
    std::ifstream page(INSPECTOR_DOCS_PAGE);
    std::vector<KeyAndCode> kinds;
    std::string line;
    bool inTable = false;
    static const std::regex kRow("\\| `([^`]*)` \\| `([^`]*)` \\|.*");
    while (std::getline(page, line)) {
        if (line == "| kind | code | when |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---")) continue;
        std::smatch row;
        if (!std::regex_match(line, row, kRow)) break;
        kinds.emplace_back(row[1], row[2]);
    }
    return kinds;
}

// Every kind the reports can print is in the page's table with its code, in
// the list's order, and the table names no other.
TEST(WarningKinds, TheDocumentedTableListsEveryKindWithItsCodeInOrder) {
    std::vector<KeyAndCode> listed;
    for (const WarningKind kind : kWarningKinds)
        listed.emplace_back(warningKindKey(kind), warningKindCode(kind));
    EXPECT_EQ(documentedKinds(), listed);
}

// Codes are what tools key on: each kind has its own, of the one form, and
// says what is wrong and what to do.
TEST(WarningKinds, EachKindHasItsOwnCodeASummaryAndHelp) {
    std::set<std::string_view> codes;
    for (const WarningKind kind : kWarningKinds) {
        const WarningKindInfo info = warningKindInfo(kind);
        EXPECT_TRUE(std::regex_match(std::string(info.code), std::regex("KVI[0-9]{4}")))
            << info.key;
        EXPECT_TRUE(codes.insert(info.code).second) << info.code << " is given twice";
        EXPECT_TRUE(info.summary.ends_with('.') && info.help.ends_with('.')) << info.key;
    }
}

}  // namespace
}  // namespace launcher::inspector
