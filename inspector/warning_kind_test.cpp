#include "inspector/warning_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace launcher::inspector {
namespace {

// The keys in the first column of the table of warning kinds in
// docs/checking-a-package.md, in its order.
std::vector<std::string> documentedKinds() {
    std::ifstream page(INSPECTOR_DOCS_PAGE);
    std::vector<std::string> kinds;
    std::string line;
    bool inTable = false;
    while (std::getline(page, line)) {
        if (line == "| kind | when |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.starts_with("|---")) continue;
        if (!line.starts_with("| `")) break;
        kinds.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    return kinds;
}

// Every kind the reports can print is in the page's table, in the list's
// order, and the table names no other.
TEST(WarningKinds, TheDocumentedTableListsEveryKindInOrder) {
    std::vector<std::string> listed;
    for (const WarningKind kind : kWarningKinds) listed.emplace_back(warningKindKey(kind));
    EXPECT_EQ(documentedKinds(), listed);
}

}  // namespace
}  // namespace launcher::inspector
