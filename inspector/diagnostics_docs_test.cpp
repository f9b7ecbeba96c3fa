// The lists of codes held to the tables of the docs, both ways: every code of
// a list is in its table, and every code a table names is in its list.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "run/run_outcome.h"

namespace launcher::inspector {
namespace {

std::string fileText(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The section of a page under `heading` ("## Failure behaviour"), up to the
// next heading of its level.
std::string section(const std::string& page, const std::string& heading) {
    const std::size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    const std::size_t end = page.find("\n## ", start + heading.size() + 2);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The codes named in the table rows of `text`, each with how often.
std::multiset<std::string> tableCodes(const std::string& text, const std::regex& code) {
    std::multiset<std::string> codes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("|")) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), code), end; it != end; ++it)
            codes.insert(it->str());
    }
    return codes;
}

TEST(OutcomeList, CodesAreWellFormedAndNeverShared) {
    std::set<std::string_view> seen;
    for (const OutcomeInfo& info : kOutcomes) {
        EXPECT_TRUE(std::regex_match(std::string(info.code), std::regex("KVL[0-9]{4}")))
            << info.code;
        EXPECT_TRUE(seen.insert(info.code).second) << info.code << " is given twice";
        EXPECT_FALSE(info.sentence.empty()) << info.code;
    }
    // The first entry is the installer's own exit code, the only one that
    // does not end the run with 1.
    EXPECT_FALSE(endsWithOne(kOutcomes[0].outcome));
    EXPECT_EQ(kOutcomes[0].stage, RunStage::launch);
}

TEST(OutcomeList, TheFailureTableNamesEveryCodeAndNoOther) {
    const std::string table = section(fileText(INSPECTOR_FAILURES_PAGE), "## Failure behaviour");
    ASSERT_FALSE(table.empty()) << INSPECTOR_FAILURES_PAGE;
    const std::multiset<std::string> documented = tableCodes(table, std::regex("KVL[0-9]+"));
    std::set<std::string> listed;
    for (const OutcomeInfo& info : kOutcomes) {
        listed.insert(std::string(info.code));
        EXPECT_NE(documented.count(std::string(info.code)), 0u)
            << info.code << " (" << info.sentence << ") has no row in the failure table";
    }
    for (const std::string& code : documented)
        EXPECT_NE(listed.count(code), 0u) << code << " is in the failure table but not listed";
}

}  // namespace
}  // namespace launcher::inspector
