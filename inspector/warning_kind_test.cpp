#include "inspector/warning_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace launcher::inspector {
namespace {

// The keys in the first column of the README's table of warning kinds, in
// its order.
std::vector<std::string> readmeKinds() {
    std::ifstream readme(INSPECTOR_README);
    std::vector<std::string> kinds;
    std::string line;
    bool inTable = false;
    while (std::getline(readme, line)) {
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

// Every kind the reports can print is in the README's table, in the list's
// order, and the table names no other.
TEST(WarningKinds, TheReadmeTableListsEveryKindInOrder) {
    std::vector<std::string> listed;
    for (const WarningKind kind : kWarningKinds) listed.emplace_back(warningKindKey(kind));
    EXPECT_EQ(readmeKinds(), listed);
}

}  // namespace
}  // namespace launcher::inspector
