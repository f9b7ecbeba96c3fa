#include "kvmedia/description_json.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "inspector/test_launcher_image.h"
#include "kvmedia/cli.h"
#include "kvmedia/description.h"
#include "kvmedia/test_files.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::json;

std::string place(const DescriptionProblem& problem) {
    return std::to_string(problem.at.line) + ":" + std::to_string(problem.at.column);
}

// Each problem as "LINE:COLUMN message".
std::vector<std::string> problemsOf(std::string_view text) {
    std::vector<std::string> out;
    for (const DescriptionProblem& problem : readDescriptionText(text).problems)
        out.push_back(place(problem) + " " + problem.message);
    return out;
}

constexpr char kPackage[] =
    R"({"prefix": "p", "oid": "1", "brand": "b", "locale": "de",
       "installer": {"source": "s.exe", "path": "s\\s.exe"}, "codeName": "c"})";

TEST(DescriptionText, NamesEveryMistakeWithItsLineAndColumn) {
    struct Case {
        const char* why;
        std::string text;
        std::vector<std::string> problems;  // the start of each, in order
    };
    const std::string package = kPackage;
    const Case cases[] = {
        {"a syntax error",
         "{\n  \"launcher\": \"x\",\n  \"packages\": [ {\"a\": tru } ]\n}",
         {"3:26 the description is not JSON: syntax error while parsing value - invalid literal"}},
        {"the end comes too early",
         "{\"launcher\": \"x\",\n",
         {"2:1 the description is not JSON: syntax error while parsing object key - unexpected "
          "end of input"}},
        {"a column counts characters, not bytes",
         "{\"launcher\": \"Ünïcödé\", \"x\": tru}",
         {"1:33 the description is not JSON: syntax error while parsing value - invalid literal"}},
        {"not UTF-8 inside a string",
         "{\n\"launcher\": \"k\xFFv\"}",
         {"2:15 the description is not JSON: syntax error while parsing value - invalid string: "
          "ill-formed UTF-8 byte"}},
        {"UTF-16 with a byte-order mark",
         std::string("\xFF\xFE{\0}\0", 6),
         {"1:1 the description is UTF-16 (little-endian, with a byte-order mark): kvmedia reads "
          "descriptions as UTF-8; save it as UTF-8."}},
        {"UTF-16 without one",
         std::string("\0{\0}", 4),
         {"1:1 the description is UTF-16 (big-endian)"}},
        {"UTF-32", std::string("\xFF\xFE\0\0{\0\0\0", 8), {"1:1 the description is UTF-32"}},
        {"a UTF-8 byte-order mark takes no column",
         "\xEF\xBB\xBF{\"launcher\": 5, \"packages\": [" + package + "]}",
         {"1:14 launcher must be a string."}},
        {"a key given twice",
         "{\"launcher\": \"k\",\n \"packages\": [\n  {\"prefix\": \"p\", \"oid\": \"1\", "
         "\"brand\": "
         "\"b\", \"locale\": \"de\", \"codeName\": \"acme\",\n   \"installer\": {\"source\": "
         "\"s\", \"path\": \"s\\\\s.exe\"},\n   \"codeName\": \"other\"}]}",
         {"5:4 packages[0].codeName is given twice, at 3:61 and at 5:4: a reader would keep one "
          "of them without a word; remove the other."}},
        {"every mistake of shape, in the order of the text",
         "{\"launcher\": \"k\", \"packages\": [\n"
         "  {\"prefix\": \"p\", \"oid\": 17, \"brand\": \"b\", \"locale\": \"-mui\",\n"
         "   \"launcherLocales\": [\"fr\", null], \"Installer\": {}, \"codeName\": \"c\",\n"
         "   \"oem\": \"true\", \"atoms\": [{\"name\": \"a.xml\", \"source\": [] }]}],\n"
         " \"files\": {}, \"extra\": 1}",
         {"2:3 packages[0].installer is missing.", "2:26 packages[0].oid must be a string.",
          "3:30 packages[0].launcherLocales[1] must be a string.",
          "3:37 packages[0].Installer is not a member this description knows here (prefix, oid, "
          "brand, locale, launcherLocales, installer, codeName, oem, atoms, invocations): write "
          "installer.",
          "4:11 packages[0].oem must be true or false.",
          "4:57 packages[0].atoms[0].source must be a string.",
          "5:11 files must be a list ([...]).",
          "5:15 extra is not a member this description knows here"}},
        {"not an object", "[]", {"1:1 the description must be an object ({...})."}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> problems = problemsOf(c.text);
        ASSERT_EQ(problems.size(), c.problems.size())
            << c.why << ": " << ::testing::PrintToString(problems);
        for (std::size_t i = 0; i < problems.size(); ++i)
            EXPECT_TRUE(problems[i].starts_with(c.problems[i]))
                << c.why << ":\n  " << problems[i] << "\nexpected the start\n  " << c.problems[i];
    }
}

TEST(DescriptionText, GivesTheDocumentAndThePlacesOfItsMembers) {
    const std::string text =
        "{\"launcher\": \"k\",\n \"packages\": [" + std::string(kPackage) + "]}";
    const DescriptionText read = readDescriptionText(text);
    ASSERT_TRUE(read.json) << ::testing::PrintToString(problemsOf(text));
    EXPECT_EQ((*read.json)["packages"][0]["installer"]["path"], "s\\s.exe");
    const auto at = [&](std::string_view message) {
        const TextPlace p = read.placeOf(message);
        return std::to_string(p.line) + ":" + std::to_string(p.column);
    };
    EXPECT_EQ(at("launcher \"k\" cannot be read."), "1:14");
    EXPECT_EQ(at("packages[0].codeName \"c\" holds white space."), "3:74");
    EXPECT_EQ(at("packages[0].installer.path \"s\\s.exe\" is absolute."), "3:49");
    // A member that is missing: the object that should hold it.
    EXPECT_EQ(at("packages[0].atoms[3].name is missing."), "2:15");
    EXPECT_EQ(at("the description must be an object."), "0:0");
}

TEST(DescriptionText, CutsLongValuesInMessagesAndSaysHowLong) {
    EXPECT_EQ(shownInMessage(std::u16string(u"short")), "\"short\"");
    const std::string cut = shownInMessage(std::u16string(2'000'000, u'c'));
    EXPECT_EQ(cut, "\"" + std::string(60, 'c') + "\"\u2026 (2000000 characters)");
    // Not half of a surrogate pair.
    std::u16string pairs;
    for (int i = 0; i < 100; ++i) pairs += u"\U0001F600";
    EXPECT_EQ(shownInMessage(pairs).find("{U+"), std::string::npos) << shownInMessage(pairs);
    EXPECT_NE(shownInMessage(std::string(300, 'x')).find("(300 characters)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// kvmedia check, and what build and check say of a description

using testing::readFile;
using testing::RecordingHost;
using testing::TempFolder;
using testing::writeFile;

std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(entry.path().lexically_relative(root).string());
    return names;
}

// A folder laid out as the release kit is, with the kit's sample
// description in it.
class KitFolder : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(kit() / "kvlaunch.exe", inspector::testing::launcherImage());
        writeFile(kit() / "LICENSE", "licence");
        writeFile(kit() / "sample/setup/setup.exe", "MZ stand-in");
        writeFile(kit() / "sample/setup/docs.xml",
                  readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/demo/setup/docs.xml"));
        writeFile(kit() / "sample-media.json",
                  readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/sample-media.json"));
    }
    fs::path kit() const { return temp_.path(); }
    int run(std::vector<std::string> arguments) {
        host_ = RecordingHost();
        return runKvmedia(arguments, host_);
    }
    std::string description() const { return (kit() / "sample-media.json").string(); }

    TempFolder temp_;
    RecordingHost host_;
};

TEST_F(KitFolder, CheckTellsWhatBuildWouldMakeAndWritesNothing) {
    const std::set<std::string> before = treeOf(kit());
    ASSERT_EQ(run({"check", description()}), 0) << host_.error;
    EXPECT_EQ(host_.out,
              description() +
                  " passes: kvmedia build would make 3 launchers and 9 files besides SHA256SUMS, "
                  "and each launcher would start its installer:\n"
                  "  prefix-17-acme-de.exe -> setup\\setup.exe \" /dp acme-demo /locale de "
                  "..\\korvalen-17-acme-de\\kvatoms.xml\"\n"
                  "    route: service\n"
                  "  prefix-17-acme-fr.exe -> setup\\setup.exe \"/oem /dp acme-world /locale fr "
                  "..\\korvalen-17-acme-mui\\kvatoms.xml\"\n"
                  "    route: service\n"
                  "    started with \"/args /quiet /norestart\": \"/oem /dp acme-world /locale fr "
                  "/quiet /norestart ..\\korvalen-17-acme-mui\\kvatoms.xml\"\n"
                  "  prefix-17-acme-it.exe -> setup\\setup.exe \"/oem /dp acme-world /locale it "
                  "..\\korvalen-17-acme-mui\\kvatoms.xml\"\n"
                  "    route: service\n"
                  "    started with \"/args /quiet /norestart\": \"/oem /dp acme-world /locale it "
                  "/quiet /norestart ..\\korvalen-17-acme-mui\\kvatoms.xml\"\n");
    EXPECT_EQ(host_.error, "");
    EXPECT_EQ(treeOf(kit()), before);
    // Quiet: the verdict alone.
    ASSERT_EQ(run({"check", "-q", description()}), 0) << host_.error;
    EXPECT_EQ(host_.out, description() +
                             " passes: kvmedia build would make 3 launchers and 9 files besides "
                             "SHA256SUMS.\n");

    // The check of the medium itself: an atom copied with a byte-order mark
    // hides its line from the launcher, so build would refuse it.
    writeFile(kit() / "sample/setup/docs.xml",
              "\xEF\xBB\xBF<RequiresCurrentUserCredentials>true</"
              "RequiresCurrentUserCredentials>\r\n");
    EXPECT_EQ(run({"check", description()}), 1);
    EXPECT_TRUE(
        host_.error.starts_with("kvmedia: refused: the check of the built medium found a "
                                "warning for \"prefix-17-acme-de.exe\" about "
                                "setup\\docs.xml"))
        << host_.error;
    EXPECT_EQ(treeOf(kit()), before);
}

TEST_F(KitFolder, ALauncherOnTheCommandLineStandsInForTheDescriptions) {
    std::string text = readFile(kit() / "sample-media.json");
    const std::string line = "\"launcher\": \"kvlaunch.exe\",";
    ASSERT_NE(text.find(line), std::string::npos);
    text.erase(text.find(line), line.size());
    writeFile(kit() / "sample-media.json", text);
    fs::rename(kit() / "kvlaunch.exe", kit() / "signed.exe");
    EXPECT_EQ(run({"check", description()}), 1);
    EXPECT_NE(host_.error.find(": error: launcher is missing."), std::string::npos) << host_.error;
    EXPECT_EQ(run({"check", description(), "--launcher", (kit() / "signed.exe").string()}), 0)
        << host_.error;
}

TEST_F(KitFolder, BuildAndCheckNameEveryMistakeWithItsPlace) {
    // Three mistakes in two packages, and a key given twice (which read
    // alone gave the second /dp value without a word).
    std::string text = readFile(kit() / "sample-media.json");
    const auto change = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    change("\"codeName\": \"acme-demo\",", "\"codeName\": \"acme-demo\", \"codeName\": \"other\",");
    writeFile(kit() / "sample-media.json", text);
    for (const char* command : {"check", "build"}) {
        std::vector<std::string> arguments = {command, description()};
        if (command == std::string("build"))
            arguments.insert(arguments.end(), {"--out", (kit() / "medium").string()});
        EXPECT_EQ(run(arguments), 1) << command;
        EXPECT_EQ(host_.error, description() +
                                   ":11:32: error: packages[0].codeName is given twice, at 11:7 "
                                   "and at 11:32: a reader would keep one of them without a word; "
                                   "remove the other.\n"
                                   "kvmedia: refused: " +
                                   description() + " has 1 mistake (above); nothing was " +
                                   (command == std::string("build") ? "built" : "written") + ".\n")
            << command;
        EXPECT_FALSE(fs::exists(kit() / "medium")) << command;
    }

    text = readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/sample-media.json");
    change("\"brand\": \"acme\"", "\"brand\": \"ac-me\"");
    change("\"sample/setup/docs.xml\"", "\"sample/docs.xml\"");
    change("\"acme-world\"", "\"acme world\"");
    writeFile(kit() / "sample-media.json", text);
    EXPECT_EQ(run({"check", description()}), 1);
    const std::string folder = "\"" + kit().string() + "\"";
    EXPECT_EQ(host_.error,
              description() + ":8:16: error: packages[0].brand holds a dash, so the launcher " +
                  "would read its file name \"prefix-17-ac-me-de.exe\" as oid \"17\", brand " +
                  "\"ac\" and locale \"me-de\".\n" + description() +
                  ":15:40: error: packages[0].atoms[1].source \"sample/docs.xml\" cannot be " +
                  "read: there is no file \"" + (kit() / "sample/docs.xml").string() +
                  "\" (sources are relative to the description's folder, " + folder + ").\n" +
                  description() + ":25:19: error: packages[1].codeName \"acme world\" holds " +
                  "white space: the launcher passes it to the installer unquoted, so it would " +
                  "arrive as several arguments.\n" + "kvmedia: refused: " + description() +
                  " has 3 mistakes (above); nothing was written.\n");
    EXPECT_EQ(run({"check", "--quiet", description()}), 1);
    EXPECT_EQ(host_.error,
              "kvmedia: refused: " + description() + " has 3 mistakes; nothing was written.\n");

    // A mistake of shape and one of the rules, each said once.
    text = readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/sample-media.json");
    change("\"oem\": false", "\"oem\": \"no\"");
    change("\"acme-world\"", "\"acme world\"");
    writeFile(kit() / "sample-media.json", text);
    EXPECT_EQ(run({"check", description()}), 1);
    EXPECT_EQ(host_.error,
              description() + ":12:14: error: packages[0].oem must be true or false.\n" +
                  description() + ":25:19: error: packages[1].codeName \"acme world\" holds " +
                  "white space: the launcher passes it to the installer unquoted, so it would " +
                  "arrive as several arguments.\n" + "kvmedia: refused: " + description() +
                  " has 2 mistakes (above); nothing was written.\n");

    // A value of any length is shown by its start.
    text = readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/sample-media.json");
    change("\"acme-world\"", "\"" + std::string(2'000'000, 'w') + "\"");
    writeFile(kit() / "sample-media.json", text);
    EXPECT_EQ(run({"check", "--json", description()}), 1);
    const Json report = Json::parse(host_.out);
    ASSERT_EQ(report["problems"].size(), 1u) << host_.out.substr(0, 2000);
    EXPECT_EQ(report["problems"][0]["line"], 25);
    EXPECT_LT(report["problems"][0]["message"].get<std::string>().size(), 400u);
    EXPECT_NE(report["refusal"].get<std::string>().find("(2000000 characters)"), std::string::npos);
}

TEST_F(KitFolder, ListsTheFirstProblemsAndCountsTheRest) {
    // 300 empty packages (six members missing in each) after the sample's
    // two, whose first breaks a rule: the planner finds that one last, but
    // it comes first in the text, so it is listed; of the rest, those past
    // the first listed are counted.
    std::string text = readFile(kit() / "sample-media.json");
    const std::size_t end = text.find("\n  ],");
    ASSERT_NE(end, std::string::npos);
    std::string empty;
    for (int i = 0; i < 300; ++i) empty += ",\n    {}";
    text.insert(end, empty);
    const std::size_t brand = text.find("\"acme\"");
    text.replace(brand, 6, "\"ac-me\"");
    writeFile(kit() / "sample-media.json", text);
    const std::size_t found = 1 + 300 * 6, notListed = found - kListedProblems;

    EXPECT_EQ(run({"check", "--json", description()}), 1);
    const Json report = Json::parse(host_.out);
    ASSERT_EQ(report["problems"].size(), kListedProblems);
    EXPECT_EQ(report["problemsNotListed"], notListed);
    EXPECT_EQ(report["problems"][0]["line"], 8);
    EXPECT_TRUE(report["problems"][0]["message"].get<std::string>().starts_with(
        "packages[0].brand holds a dash"));
    EXPECT_TRUE(report["problems"][1]["message"].get<std::string>().starts_with(
        "packages[2].prefix is missing"));
    // In the order of the text, the last listed before every one counted.
    std::size_t line = 0;
    for (const Json& problem : report["problems"]) {
        EXPECT_GE(problem["line"].get<std::size_t>(), line);
        line = problem["line"];
    }
    EXPECT_EQ(report["problems"].back()["message"].get<std::string>(),
              "packages[168].brand is missing.");

    EXPECT_EQ(run({"build", description(), "--out", (kit() / "medium").string()}), 1);
    const std::string last = host_.error.substr(host_.error.rfind('\n', host_.error.size() - 2));
    EXPECT_EQ(std::count(host_.error.begin(), host_.error.end(), '\n'), kListedProblems + 2);
    EXPECT_NE(host_.error.find(description() + ": and " + std::to_string(notListed) +
                               " more problems, not listed (kvmedia lists the first 1000)\n"),
              std::string::npos)
        << last;
    EXPECT_EQ(last, "\nkvmedia: refused: " + description() + " has " + std::to_string(found) +
                        " mistakes (the first 1000 above); nothing was built.\n");
    EXPECT_FALSE(fs::exists(kit() / "medium"));
}

// ---------------------------------------------------------------------------
// The schema shipped with the kit and the reader's list of members

TEST(DescriptionSchema, HoldsExactlyTheMembersTheReaderAccepts) {
    const Json schema =
        Json::parse(readFile(fs::path(KVMEDIA_SOURCE_DIR) / "kvmedia-description.schema.json"));
    const auto objectOf = [&](const std::string& kind) -> const Json& {
        return kind == "description" ? schema : schema["$defs"][kind];
    };
    std::map<std::string, std::set<std::string>> names, required;
    for (const DescriptionMember& member : descriptionMembers()) {
        names[member.object].insert(member.name);
        if (member.required) required[member.object].insert(member.name);
        const Json& property = objectOf(member.object)["properties"][member.name];
        const std::string where = std::string(member.object) + "." + member.name;
        ASSERT_TRUE(property.is_object()) << where << " is not in the schema";
        EXPECT_FALSE(property.value("description", "").empty()) << where;
        const std::string ref = std::string("#/$defs/") + (member.elements ? member.elements : "");
        switch (member.shape) {
            case MemberShape::text:
                EXPECT_EQ(property["type"], "string") << where;
                break;
            case MemberShape::flag:
                EXPECT_EQ(property["type"], "boolean") << where;
                break;
            case MemberShape::object:
                EXPECT_EQ(property["$ref"], ref) << where;
                break;
            case MemberShape::list:
                EXPECT_EQ(property["type"], "array") << where;
                if (std::string_view(member.elements) == "text")
                    EXPECT_EQ(property["items"]["type"], "string") << where;
                else
                    EXPECT_EQ(property["items"]["$ref"], ref) << where;
                break;
        }
    }
    for (const auto& [kind, members] : names) {
        const Json& object = objectOf(kind);
        EXPECT_EQ(object["type"], "object") << kind;
        EXPECT_EQ(object["additionalProperties"], false) << kind;
        std::set<std::string> inSchema, requiredInSchema;
        for (const auto& [name, value] : object["properties"].items()) inSchema.insert(name);
        for (const Json& name : object["required"]) requiredInSchema.insert(name);
        EXPECT_EQ(inSchema, members) << kind;
        EXPECT_EQ(requiredInSchema, required[kind]) << kind;
    }
    EXPECT_EQ(schema["$defs"].size(), names.size() - 1);
}

// Every member of the reader's list, somewhere in the sample: the sample
// shows the whole format, and the planner takes every member (the check
// above passes on it).
TEST(DescriptionSchema, TheSampleShowsEveryMember) {
    const DescriptionText read =
        readDescriptionText(readFile(fs::path(KVMEDIA_PROJECT_DIR) / "samples/sample-media.json"));
    ASSERT_TRUE(read.json);
    std::set<std::string> used;
    const std::function<void(const Json&, const std::string&)> walk = [&](const Json& value,
                                                                          const std::string& kind) {
        if (value.is_array()) {
            for (const Json& element : value) walk(element, kind);
            return;
        }
        if (!value.is_object()) return;
        for (const auto& [name, element] : value.items()) {
            used.insert(kind + "." + name);
            for (const DescriptionMember& member : descriptionMembers())
                if (kind == member.object && name == member.name && member.elements)
                    walk(element, member.elements);
        }
    };
    walk(*read.json, "description");
    std::set<std::string> all;
    for (const DescriptionMember& member : descriptionMembers())
        all.insert(std::string(member.object) + "." + member.name);
    EXPECT_EQ(used, all);
}

}  // namespace
}  // namespace launcher::kvmedia
