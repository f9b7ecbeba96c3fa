/*
 * Tests the planning, building, checking and verifying of media on real temporary folders, and
 * through runKvmedia what a command prints and returns. The Descriptions fixture supplies source
 * files and a valid description; tests alter it before planning, or alter the plan before it is
 * built or checked. Host classes stand in for the system: they count questions, ask for a stop,
 * script failing moves or record output. Several tests repeat a run with the disturbance one
 * question later each time, until the run gets past it, so that each step is hit once.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "inspector/test_launcher_image.h"
#include "kvmedia/cli.h"
#include "kvmedia/description.h"
#include "kvmedia/launch_oracle.h"
#include "kvmedia/medium.h"
#include "kvmedia/sources.h"
#include "kvmedia/test_files.h"
#include "kvmedia/verify.h"
#include "kvmedia/windows_names.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::json;

// A small PE32 file shaped like the launcher, as kvinspect's tests make it.
std::string executable() { return inspector::testing::launcherImage(); }

// The 56-letter message is the case in which the padding no longer fits: 56 bytes, one marker byte
// and the 8-byte length make 65, one more than a block of 64, so a second block is needed. The
// million letters pass through many blocks in one call.
TEST(Sha256, GivesTheStandardDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Fed in uneven pieces, across block boundaries.
    std::string bytes;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    Sha256 hash;
    // The pieces are 1, 3, 7, 15, 31, 63, 127 and 255 bytes long, then the 266 that are left of
    // 768, as substr cuts the last request of 511. The piece of 63 begins at byte 57 and is the
    // first to cross a block's end at 64, so update has to carry part of a block from call to
    // call.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 2 + 1)
        hash.update(std::string_view(bytes).substr(at, step));
    EXPECT_EQ(hash.hexDigest(), "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363");
}

TEST(WindowsNames, FoldByTheUpperCaseTable) {
    // The mapping takes one UTF-16 unit to one unit. A letter whose upper case would need two
    // stays as it is, and so do a lone surrogate and 0xFFFF. Both small sigmas meet in 0x03A3, so
    // two names that differ in them alone count as one name.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},
        {u'1', u'1'},     {0x00B5, 0x039C},  // micro sign: Greek capital mu
        {0x00FF, 0x0178},                    // y with diaeresis, outside Latin-1 in upper case
        {0x0101, 0x0100}, {0x0109, 0x0108},  // runs of every second unit
        {0x0131, u'I'},                      // dotless i
        {0x03C3, 0x03A3}, {0x03C2, 0x03A3},  // sigma, final sigma
        {0x0436, 0x0416}, {0x03C9, 0x03A9}, {0xFF41, 0xFF21},  // zhe, omega, full-width a
        {0x00DF, 0x00DF},  // sharp s: its upper case is two letters
        {0xD800, 0xD800}, {0xFFFF, 0xFFFF},
    };
    for (const auto& [unit, upper] : cases)
        EXPECT_EQ(static_cast<int>(upperCaseForNames(unit)), static_cast<int>(upper))
            << std::hex << static_cast<int>(unit);
}

// A declared command line is split into the launcher's arguments as the C
// runtime splits one.
TEST(SplitArguments, SplitsAsTheCRuntimeDoes) {
    // Backslashes are special just before a double quote. Two and a quote give one backslash and
    // open the quotes, so a\\"b c" becomes a\b c; three give one backslash and a plain quote.
    // Elsewhere they stay as written, as in a\\b. An unclosed quote runs to the end of the text,
    // and an empty pair of quotes is an argument of its own.
    const std::pair<std::u16string_view, std::vector<WideString>> cases[] = {
        {u"", {}},
        {u"  a \t b  ", {u"a", u"b"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"x\"a b\"y", {u"xa by"}},
        {u"\"\"", {u""}},
        {u"a\\\"b", {u"a\"b"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"a\\\\b \\", {u"a\\\\b", u"\\"}},
        {u"\"a\tb", {u"a\tb"}},
    };
    for (const auto& [text, arguments] : cases)
        EXPECT_EQ(splitArguments(text), arguments) << utf8FromUtf16(text);
}

// ---------------------------------------------------------------------------
// Descriptions

using testing::readFile;
using testing::RecordingHost;
using testing::TempFolder;
using testing::writeFile;

// Gives each test a temporary folder with the sources in "source", one program beside it and
// nothing yet at "out". Some sources exist to be refused. What a build leaves behind lands beside
// "source", where leftBeside finds it.
class Descriptions : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(source() / "kvlaunch.exe", executable());
        writeFile(source() / "setup.exe", "MZ the installer");
        writeFile(source() / "extra.xml", "<?xml version=\"1.0\"?>\r\n<kvatom>\r\n</kvatom>\r\n");
        // A byte-order mark stands before the element on the first line. Planning takes this file
        // as an atom source and the check of the built medium refuses it, so tests use it to make
        // a build fail late, with its files already laid out.
        writeFile(source() / "bom.xml",
                  "\xEF\xBB\xBF<RequiresCurrentUserCredentials>true</"
                  "RequiresCurrentUserCredentials>\r\n");
        writeFile(source() / "page.exe", "<html></html>");
        writeFile(source() / "other.cab", "another file");
        writeFile(temp_.path() / "outside.exe", "MZ outside the description's folder");
        fs::create_symlink(temp_.path() / "outside.exe", source() / "link.exe");
        ::mkfifo((source() / "pipe.exe").c_str(), 0600);
        // The link leads back to the same folder, so loop/setup.exe reaches a real file that lies
        // inside. A refusal can then be due to the link alone.
        fs::create_directory_symlink(source(), source() / "loop");
    }

    fs::path source() const { return temp_.path() / "source"; }
    fs::path out() const { return temp_.path() / "out"; }

    // A valid description: one package and a -mui fallback for two locales.
    static Json valid() {
        // Both packages put the same source at the same path, which makes one file and no clash.
        // The locale "-mui" brings its own dash, so the second folder is korvalen-17-acme-mui. Its
        // launcherLocales add a launcher each for fr and it, which makes three with package 0's
        // de.
        return Json::parse(R"({
          "launcher": "kvlaunch.exe",
          "packages": [
            {"prefix": "prefix", "oid": "17", "brand": "acme", "locale": "de",
             "installer": {"source": "setup.exe", "path": "setup\\setup.exe"},
             "codeName": "acme-demo",
             "atoms": [{"name": "core.xml", "requiresCurrentUserCredentials": false},
                       {"name": "extra.xml", "source": "extra.xml"}]},
            {"prefix": "prefix", "oid": "17", "brand": "acme", "locale": "-mui",
             "launcherLocales": ["fr", "it"],
             "installer": {"source": "setup.exe", "path": "setup\\setup.exe"},
             "codeName": "acme-world", "oem": true}
          ]
        })");
    }

    PlanResult plan(const Json& description) const { return planMedium(description, source()); }

    // What the temporary folder holds besides the sources.
    std::vector<std::string> leftBeside() const {
        // Directory order is unspecified, so the names are sorted before tests compare them with a
        // list. Entries are listed without being followed: a dangling link counts, and so would a
        // staging folder.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_.path()))
            if (entry.path().filename() != "source" && entry.path().filename() != "outside.exe")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder temp_;
};

TEST_F(Descriptions, RefusesWhatTheLauncherCannotExpressNamingTheField) {
    using Change = std::function<void(Json&)>;
    // The return type is needed. Without it the lambda would return a copy, and a change made
    // through it would be lost.
    const auto package = [](Json& d) -> Json& { return d["packages"][0]; };
    struct Case {
        const char* why;
        Change change;
        const char* refusal;  // the start of the sentence, naming the field
        const char* reason;   // a part of the reason
    };
    const std::string longName(240, 'x');
    const Case cases[] = {
        {"dash in the brand", [&](Json& d) { package(d)["brand"] = "ac-me"; },
         "packages[0].brand holds a dash", "as oid \"17\", brand \"ac\" and locale \"me-de\""},
        {"dash in the oid", [&](Json& d) { package(d)["oid"] = "1-7"; },
         "packages[0].oid holds a dash", "brand \"7\""},
        {"character Windows refuses", [&](Json& d) { package(d)["brand"] = "ac|me"; },
         "packages[0].brand puts \"|\"", "does not allow"},
        {"reserved name", [&](Json& d) { package(d)["atoms"][0]["name"] = "NUL.xml"; },
         "packages[0].atoms[0].name makes the part \"NUL.xml\"", "reserved device name"},
        {"trailing dot", [&](Json& d) { package(d)["locale"] = "de."; },
         "packages[0].locale makes the locale \"de.\"", "end in a dot or a space"},
        {"trailing space in a path",
         [&](Json& d) { package(d)["installer"]["path"] = "setup \\setup.exe"; },
         "packages[0].installer.path makes the part \"setup \"", "end in a dot or a space"},
        {"beyond 8-bit text", [&](Json& d) { package(d)["codeName"] = "acme\u20ac"; },
         "packages[0].codeName \"acme\u20ac\" holds \"\u20ac\"", "8-bit"},
        {"value the reader cuts", [&](Json& d) { package(d)["codeName"] = "a<b"; },
         "packages[0].codeName \"a<b\" holds \"<\"", "ends a value"},
        {"absolute installer",
         [&](Json& d) { package(d)["installer"]["path"] = "\\setup\\setup.exe"; },
         "packages[0].installer.path \"\\setup\\setup.exe\" is absolute", "relative"},
        {"installer with a drive",
         [&](Json& d) { package(d)["installer"]["path"] = "C:\\setup.exe"; },
         "packages[0].installer.path \"C:\\setup.exe\" is absolute", "relative"},
        {"forward slash", [&](Json& d) { package(d)["installer"]["path"] = "setup/setup.exe"; },
         "packages[0].installer.path \"setup/setup.exe\" uses \"/\"", "only at"},
        {"leaves the medium", [&](Json& d) { package(d)["installer"]["path"] = "..\\setup.exe"; },
         "packages[0].installer.path \"..\\setup.exe\" holds \"..\"", "out of the medium"},
        {"not an .exe", [&](Json& d) { package(d)["installer"]["path"] = "setup\\setup.msi"; },
         "packages[0].installer.path \"setup\\setup.msi\" does not end in \".exe\"", "shell"},
        {"white space in /dp", [&](Json& d) { package(d)["codeName"] = "acme demo"; },
         "packages[0].codeName \"acme demo\" holds white space", "several arguments"},
        {"white space in the locale",
         [&](Json& d) { d["packages"][1]["launcherLocales"][1] = "it\u00a0IT"; },
         "packages[1].launcherLocales[1] \"it\u00a0IT\" holds white space", "unquoted"},
        {"path of 260 characters",
         [&](Json& d) {
             package(d)["installer"]["path"] = std::string(100, 'd') + "\\setup.exe";
             package(d)["atoms"][0]["name"] = std::string(200, 'a');
         },
         "packages[0].atoms[0] makes the path", "304 characters long below a drive root"},
        {"folder of 248 characters",
         [](Json& d) {
             d["files"] = Json::array(
                 {{{"source", "extra.xml"}, {"path", std::string(245, 'f') + "\\x.cab"}}});
         },
         "files[0].path makes the folder \"fff", "248 characters long below a drive root"},
        {"line longer than a piece",
         [&](Json& d) { package(d)["installer"]["path"] = "s\\" + longName + ".exe"; },
         "packages[0].installer.path", "pieces of 259 characters"},
        {"two packages, one folder",
         [&](Json& d) {
             // The locale now differs from package 0's in letter case alone. Without
             // launcherLocales the package has the same shape as package 0, and the clash of the
             // two folder names is what remains.
             d["packages"][1]["locale"] = "DE";
             d["packages"][1].erase("launcherLocales");
         },
         "packages[1] resolves to the folder \"korvalen-17-acme-DE\"", "as packages[0] does"},
        {"fallback locale with a package of its own",
         [&](Json& d) { d["packages"][1]["launcherLocales"][0] = "de"; },
         "packages[1].launcherLocales[0] \"de\" has a package of its own (packages[0])",
         "open instead"},
        {"not the launcher", [](Json& d) { d["launcher"] = "page.exe"; },
         "launcher \"page.exe\" is not the launcher", "is no Windows program"},
        {"atoms without an installer folder",
         [&](Json& d) { package(d)["installer"]["path"] = "setup.exe"; },
         "packages[0].installer.path \"setup.exe\" has no folder", "named like the installer"},
        {"two contents at one path",
         [&](Json& d) {
             package(d)["atoms"][0]["requiresCurrentUserCredentials"] = true;
             // Both packages install from the folder setup, so core.xml and CORE.xml are one file
             // to Windows. Package 0's asks for the credentials and this one does not say so,
             // which gives two contents for one path.
             d["packages"][1]["atoms"] = Json::parse(R"([{"name": "CORE.xml"}])");
         },
         "packages[1].atoms[0] puts \"setup\\CORE.xml\" where packages[0].atoms[0]", "letter case"},
        {"a file where a folder is",
         [](Json& d) { d["files"] = Json::parse(R"([{"source": "extra.xml", "path": "Setup"}])"); },
         "files[0].path puts \"Setup\" where packages[0].atoms[0] already puts \"setup\\core.xml\"",
         "letter case"},
        {"misspelt member", [&](Json& d) { package(d)["codename"] = "x"; },
         "packages[0].codename is not a member", "codeName"},
        {"missing member", [&](Json& d) { package(d).erase("codeName"); },
         "packages[0].codeName is missing", ""},
        {"true as text", [&](Json& d) { package(d)["oem"] = "true"; },
         "packages[0].oem must be true or false", ""},
        {"name too long", [&](Json& d) { package(d)["atoms"][0]["name"] = std::string(256, 'n'); },
         "packages[0].atoms[0].name makes the part 256 characters long", "255"},
        {"not an object", [](Json& d) { d = Json::array(); }, "the description must be an object",
         ""},
        {"missing launcher", [](Json& d) { d.erase("launcher"); }, "launcher is missing", ""},
        {"missing source", [&](Json& d) { package(d)["installer"]["source"] = "nowhere.exe"; },
         "packages[0].installer.source \"nowhere.exe\" cannot be read: there is no file \"",
         "/source/nowhere.exe\" (sources are relative to the description's folder, \""},
        // Sources only from below the description's folder, through no link
        // (not even one that stays inside); regular files only; a name is
        // never cut at U+0000.
        {"source above the folder",
         [&](Json& d) { package(d)["installer"]["source"] = "../outside.exe"; },
         "packages[0].installer.source \"../outside.exe\" lies outside the description's folder",
         "--sources-from"},
        {"absolute source",
         [](Json& d) {
             // An absolute path is refused for where it lies. The file does not have to be opened
             // to say so.
             d["files"] = Json::parse(R"([{"source": "/etc/passwd",
                                                                    "path": "setup\\p"}])");
         },
         "files[0].source \"/etc/passwd\" lies outside", ""},
        {"link leading out", [&](Json& d) { package(d)["installer"]["source"] = "link.exe"; },
         "packages[0].installer.source \"link.exe\" cannot be read",
         "(a symbolic link, which kvmedia never follows)"},
        {"folder link on the way",
         [&](Json& d) { package(d)["installer"]["source"] = "loop/setup.exe"; },
         "packages[0].installer.source \"loop/setup.exe\" cannot be read",
         "passes through \"loop\", a symbolic link"},
        {"launcher from outside", [](Json& d) { d["launcher"] = "../outside.exe"; },
         "launcher \"../outside.exe\" lies outside", ""},
        {"a pipe", [&](Json& d) { package(d)["installer"]["source"] = "pipe.exe"; },
         "packages[0].installer.source \"pipe.exe\" cannot be read", "is not a regular file"},
        {"a NUL in the name",
         [&](Json& d) { package(d)["installer"]["source"] = std::string("setup.exe\0x", 11); },
         "packages[0].installer.source \"setup.exe{U+0000}x\" holds U+0000", ""},
        // What kvinspect would take for a launcher or a package folder of its own.
        {"a file named like a launcher",
         [](Json& d) {
             // At the root this name would count as a launcher for oid 18, and the description has
             // no package that would give it a folder to open.
             d["files"] =
                 Json::parse(R"([{"source": "setup.exe", "path": "prefix-18-acme-de.exe"}])");
         },
         "files[0].path puts \"prefix-18-acme-de.exe\" at the medium's root",
         "named like a launcher"},
        {"a file in a folder named like a package's",
         [](Json& d) {
             d["files"] =
                 Json::parse(R"([{"source": "setup.exe", "path": "korvalen-99-x-de\\x"}])");
         },
         "files[0].path puts \"korvalen-99-x-de\\x\" in the folder \"korvalen-99-x-de\"",
         "no launcher"},
        // Letters that Windows folds beyond A to Z and Latin-1.
        {"sigma",
         [](Json& d) {
             // Windows folds both sigmas to one letter, so these are two contents for one path.
             // The two sources differ in their bytes, as setup.exe and other.cab are written with
             // different texts.
             d["files"] = Json::parse(R"([
             {"source": "setup.exe", "path": "data\\Σ.cab"},
             {"source": "other.cab", "path": "data\\σ.cab"}])");
         },
         "files[1].path puts \"data\\σ.cab\" where files[0].path already puts", "letter case"},
        // A capital with a subscript iota is the small letter's simple
        // upper case, though the full upper case is two letters.
        {"brands apart only by the case of a subscript iota",
         [&](Json& d) {
             package(d)["brand"] = "ᾀ";
             d["packages"][1]["brand"] = "ᾈ";
             d["packages"][1]["locale"] = "de";
             d["packages"][1].erase("launcherLocales");
         },
         "packages[1] resolves to the folder \"korvalen-17-ᾈ-de\"", "as packages[0] does"},
        {"zhe as folders",
         [](Json& d) {
             // The first path makes this name a file, and the second needs it as a folder. No two
             // full paths are equal here, so the clash shows only if the folders on the way are
             // folded and compared too.
             d["files"] = Json::parse(R"([
             {"source": "setup.exe", "path": "Ж"},
             {"source": "other.cab", "path": "ж\\x"}])");
         },
         "files[1].path puts \"ж\\x\" where files[0].path already puts \"Ж\"", ""},
        {"y with diaeresis",
         [](Json& d) {
             // The small letter is in Latin-1 and its capital is not, so folding with a table of
             // 256 characters or by a constant distance would let this pair through.
             d["files"] = Json::parse(R"([
             {"source": "setup.exe", "path": "ÿ"},
             {"source": "other.cab", "path": "Ÿ"}])");
         },
         "files[1].path puts \"Ÿ\" where files[0].path already puts \"ÿ\"", ""},
        {"the same locale twice",
         [](Json& d) {
             // To Windows, fr and FR would both be prefix-17-acme-fr.exe. The refusal names the
             // later entry first, by its index 2, and then the earlier one it repeats.
             d["packages"][1]["launcherLocales"] = Json::parse(R"(["fr", "it", "FR"])");
         },
         "packages[1].launcherLocales[2] \"FR\" names the locale of packages[1].launcherLocales[0]",
         "one launcher"},
        {"a code name the installer takes for an option",
         [&](Json& d) { package(d)["codeName"] = "/oem"; },
         "packages[0].codeName \"/oem\" begins with \"/\"", "option"},
        {"COM0", [&](Json& d) { package(d)["atoms"][0]["name"] = "COM0.xml"; },
         "packages[0].atoms[0].name makes the part \"COM0.xml\" a reserved", ""},
        {"lpt0", [&](Json& d) { package(d)["atoms"][0]["name"] = "lpt0"; },
         "packages[0].atoms[0].name makes the part \"lpt0\" a reserved", ""},
        {"CONIN$", [&](Json& d) { package(d)["atoms"][0]["name"] = "CONIN$"; },
         "packages[0].atoms[0].name makes the part \"CONIN$\" a reserved", ""},
        {"conout$", [&](Json& d) { package(d)["atoms"][0]["name"] = "conout$.xml"; },
         "packages[0].atoms[0].name makes the part \"conout$.xml\" a reserved", ""},
    };
    for (const Case& c : cases) {
        Json description = valid();
        c.change(description);
        const PlanResult result = plan(description);
        ASSERT_FALSE(result.plan) << c.why;
        EXPECT_TRUE(result.refusal.starts_with(c.refusal)) << c.why << ": " << result.refusal;
        EXPECT_NE(result.refusal.find(c.reason), std::string::npos)
            << c.why << ": " << result.refusal;
        // A refusal is one sentence on one line, since check prints it after ": error: " and each
        // error there takes a line of its own.
        EXPECT_EQ(result.refusal.find('\n'), std::string::npos) << c.why;
        EXPECT_EQ(result.refusal.back(), '.') << c.why << ": " << result.refusal;
    }
}

// Windows paths written into JSON as a Windows user writes them: each
// mistake said once, with how to write it.
TEST_F(Descriptions, SaysHowToWriteBackslashesAndSourcesOnce) {
    // The changes are made in the JSON text and not in the parsed value, because the mistakes lie
    // in the text: an invalid escape such as the one in viewer\setup.exe cannot be held by a Json
    // value at all.
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> changes;  // JSON text: from, to
        std::vector<std::string> errors;  // a part of each error line, in order
    };
    // Four backslashes in this literal are two in the text, so the reader is told to write \\.
    const std::string hint = "in JSON, write \\\\ for each backslash";
    const std::string installerPath = R"("path": "setup\\setup.exe")";
    const std::string installerSource = R"("source": "setup.exe")";
    const Case cases[] = {
        {"an escape JSON does not have",
         {{installerPath, R"("path": "viewer\setup.exe")"}},
         {"forbidden character after backslash; last read: '\"viewer\\s'; " + hint + "."}},
        {"\\u without four hex digits",
         {{installerPath, R"("path": "bin\update.exe")"}},
         {"must be followed by 4 hex digits; last read: '\"bin\\up'; " + hint + "."}},
        // "\n" reads as a line feed, and the installer then has no folder for
        // its atoms: the one mistake is said once.
        {"an escape that gives a control character",
         {{installerPath, R"("path": "tools\new.exe")"}},
         {"packages[0].installer.path puts a control character into the part "
          "\"tools{U+000A}ew.exe\", which Windows does not allow in a file name; " +
          hint + " (\"\\n\" is read as one control character)."}},
        {"the hint once for two paths, with the first in the text",
         {{installerPath, R"("path": "tools\new.exe")"},
          {R"("files": [])", R"("files": [{"source": "setup.exe", "path": "a\table.cab"}])"}},
         {"files[0].path puts a control character into the part \"a{U+0009}able.cab\", which "
          "Windows does not allow in a file name; " +
              hint + " (\"\\t\" is read as one control character).",
          "\"tools{U+000A}ew.exe\", which Windows does not allow in a file name.\n"}},
        {"a source in another letter case",
         {{installerSource, R"("source": "SETUP.exe")"}},
         {"packages[0].installer.source \"SETUP.exe\" cannot be read: there is no file \"" +
          (source() / "SETUP.exe").string() +
          "\" (sources are relative to the description's folder, \"" + source().string() +
          "\"). There is \"setup.exe\": sources take the letter case of the files on this "
          "system.\n"}},
        {"a source in a folder, in another letter case",
         {{installerSource, R"("source": "Sub/Inner.exe")"}},
         {"There is \"sub/inner.exe\": sources take the letter case"}},
        {"a source with Windows' separator",
         {{installerSource, R"("source": "sub\\inner.exe")"}},
         {"on Linux their paths take \"/\" between folders: write \"sub/inner.exe\"."}},
    };
    writeFile(source() / "sub" / "inner.exe", "MZ inner");
    for (const Case& c : cases) {
        Json description = valid();
        // An empty list is put in so that its text is there to be replaced. Json writes its
        // members in sorted order, so "files" precedes "packages" in the text; its path is
        // therefore the first to be reported and the one that carries the hint.
        description["files"] = Json::array();
        // Indented output puts a space after each colon, and the texts to be replaced are spelt
        // that way; compact output would not contain them. The first match is replaced, which for
        // both installer texts lies in package 0.
        std::string text = description.dump(1);
        for (const auto& [from, to] : c.changes) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << c.why << ": " << from;
            text.replace(at, from.size(), to);
        }
        writeFile(source() / "media.json", text);
        RecordingHost host;
        EXPECT_EQ(runKvmedia({"check", (source() / "media.json").string()}, host), 1) << c.why;
        std::vector<std::string> lines;
        std::istringstream in(host.error);
        // getline drops the line end and the push puts it back, so an expected part may end in a
        // line feed and thereby pin the end of the message.
        for (std::string line; std::getline(in, line);)
            if (line.find(": error: ") != std::string::npos) lines.push_back(line + "\n");
        ASSERT_EQ(lines.size(), c.errors.size()) << c.why << ":\n" << host.error;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.errors[i]), std::string::npos)
                << c.why << ":\n  " << lines[i] << "expected a part\n  " << c.errors[i];
        // The two searches agree when the hint occurs once. They also agree when it does not
        // occur, as in the cases about letter case and separators.
        EXPECT_EQ(host.error.find(hint), host.error.rfind(hint)) << c.why << ": said once";
    }
}

TEST_F(Descriptions, TakesTheLongestFolderWindowsMakes) {
    // X:\ and 244 characters: 247, the longest path CreateDirectoryW takes.
    Json description = valid();
    description["files"] =
        Json::array({{{"source", "extra.xml"}, {"path", std::string(244, 'f') + "\\x.cab"}}});
    const PlanResult result = plan(description);
    EXPECT_TRUE(result.plan) << result.refusal;
}

// The host for real builds: times are set on real files, and folder moves are left to the base
// class. Through its two optional members a test can stop a build, or act in the middle of one, at
// a chosen question.
class PosixTestHost final : public MediaHost {
public:
    // The overload with an error code lets a failure come back as false instead of an exception.
    // The seconds go through from_sys because the file clock's epoch is its own and need not be
    // that of the system clock.
    bool setModificationTime(const fs::path& path, std::int64_t seconds) override {
        std::error_code error;
        fs::last_write_time(path,
                            std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds{std::chrono::seconds{seconds}}),
                            error);
        return !error;
    }
    // Asks the build to stop after this many checks; runs `onCheck` at each.
    bool interrupted() override {
        // The callback gets the number of questions asked before this one, so the first call sees
        // 0. The count rises after the callback has returned.
        if (onCheck) onCheck(checks);
        ++checks;
        // Says yes to one question and not again: with stopAfter at 2 the first two answers are
        // no, the third finds 0, and later ones find negative numbers. A build therefore has to
        // act on the first yes it gets. An unset value means no stop.
        return stopAfter && (*stopAfter)-- == 0;
    }
    std::optional<int> stopAfter;
    std::function<void(int)> onCheck;
    int checks = 0;
};

TEST_F(Descriptions, BuildsTheCanonicalFilesAndTheirChecksums) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
    ASSERT_TRUE(built.built) << built.refusal;

    // The whole text is compared, which pins the header, the order of the elements and the CR LF
    // line ends. Package 0 does not mention oem and gets no OEM element; package 1, below, has one
    // and lists no atoms.
    EXPECT_EQ(readFile(out() / "korvalen-17-acme-de" / "kvatoms.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
              "<kvatoms>\r\n"
              "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
              "<DPCodeName>acme-demo</DPCodeName>\r\n"
              "<atom>core.xml</atom>\r\n"
              "<atom>extra.xml</atom>\r\n"
              "</kvatoms>\r\n");
    EXPECT_EQ(readFile(out() / "korvalen-17-acme-mui" / "kvatoms.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
              "<kvatoms>\r\n"
              "<InstallerEXE>setup\\setup.exe</InstallerEXE>\r\n"
              "<DPCodeName>acme-world</DPCodeName>\r\n"
              "<OEM>true</OEM>\r\n"
              "</kvatoms>\r\n");
    // This atom file is written from the description's true or false. The next one has a source
    // and is copied byte for byte.
    EXPECT_EQ(readFile(out() / "setup" / "core.xml"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
              "<kvatom>\r\n"
              "<RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\r\n"
              "</kvatom>\r\n");
    EXPECT_EQ(readFile(out() / "setup" / "extra.xml"), readFile(source() / "extra.xml"));
    EXPECT_EQ(readFile(out() / "setup" / "setup.exe"), "MZ the installer");
    for (const char* name :
         {"prefix-17-acme-de.exe", "prefix-17-acme-fr.exe", "prefix-17-acme-it.exe"})
        EXPECT_EQ(readFile(out() / name), executable()) << name;

    const std::string launcherSum = sha256Hex(executable());
    const auto line = [](const std::string& sum, const char* path) {
        return sum + "  " + path + "\n";
    };
    // Each line is the sum, two spaces, the path with "/" and a line feed, in byte order of the
    // paths. The list does not contain itself. The three launchers share a sum because they are
    // copies of one source.
    EXPECT_EQ(readFile(out() / kChecksumFile),
              line(sha256Hex(readFile(out() / "korvalen-17-acme-de/kvatoms.xml")),
                   "korvalen-17-acme-de/kvatoms.xml") +
                  line(sha256Hex(readFile(out() / "korvalen-17-acme-mui/kvatoms.xml")),
                       "korvalen-17-acme-mui/kvatoms.xml") +
                  line(launcherSum, "prefix-17-acme-de.exe") +
                  line(launcherSum, "prefix-17-acme-fr.exe") +
                  line(launcherSum, "prefix-17-acme-it.exe") +
                  line(sha256Hex(readFile(out() / "setup/core.xml")), "setup/core.xml") +
                  line(sha256Hex(readFile(source() / "extra.xml")), "setup/extra.xml") +
                  line(sha256Hex("MZ the installer"), "setup/setup.exe"));

    // One launch for each launcher, in the order of the description: de, then the fallback's fr
    // and it. A fallback launcher passes its own locale but names the manifest in the -mui folder.
    // Where oem is false the arguments begin with a space, and where it is true with "/oem".
    ASSERT_EQ(built.launches.size(), 3u);
    EXPECT_EQ(built.launches[0].arguments,
              u" /dp acme-demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml");
    EXPECT_EQ(built.launches[1].arguments,
              u"/oem /dp acme-world /locale fr ..\\korvalen-17-acme-mui\\kvatoms.xml");
    // Nothing but the medium is left beside it.
    EXPECT_EQ(leftBeside(), std::vector<std::string>({"out"}));
}

TEST_F(Descriptions, TheSameDescriptionGivesTheSameBytesAndTimes) {
    Json description = valid();
    // Both packages get the new brand, so the fallback still goes with package 0. The letters
    // beyond ASCII have to reach the disk as UTF-8, which the search for the folder name at the
    // end confirms.
    description["packages"][0]["brand"] = "Ünïcödé";
    description["packages"][1]["brand"] = "Ünïcödé";
    const PlanResult planned = plan(description);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    const fs::path first = temp_.path() / "first", second = temp_.path() / "second";
    ASSERT_TRUE(buildMedium(*planned.plan, first, 1700000000, host).built);
    ASSERT_TRUE(buildMedium(*planned.plan, second, 1700000000, host).built);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(first)) {
        const fs::path relative = entry.path().lexically_relative(first);
        names.push_back(relative.string());
        // The walk yields folders as well as files. Creating an entry in a folder moves that
        // folder's time, so this holds only if the build sets folder times after it has filled the
        // folders.
        EXPECT_EQ(fs::last_write_time(entry.path()), fs::last_write_time(second / relative))
            << relative;
        EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(entry.path())),
                  std::chrono::sys_seconds{std::chrono::seconds{1700000000}})
            << relative;
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()), readFile(second / relative)) << relative;
        }
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "korvalen-17-Ünïcödé-de"), names.end());
}

TEST_F(Descriptions, AMediumThatFailsItsCheckLeavesNothing) {
    // A copied atom file whose byte-order mark hides its credential line: the
    // launcher's stages warn, so the build is refused.
    Json description = valid();
    // Planning accepts this source, as the assertion below requires. The failure comes from the
    // check that runs over the files once they are laid out.
    description["packages"][0]["atoms"][1]["source"] = "bom.xml";
    PlanResult planned = plan(description);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
    EXPECT_FALSE(built.built);
    EXPECT_NE(built.refusal.find("a warning for \"prefix-17-acme-de.exe\" about setup\\extra.xml"),
              std::string::npos)
        << built.refusal;

    // A plan whose arguments the launcher would not give.
    planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    // Edited after planning, so the manifest still says acme-demo while the plan expects "other".
    // The refusal quotes the arguments the launcher would really give, not the planned ones.
    planned.plan->launches[0].arguments =
        u" /dp other /locale de ..\\korvalen-17-acme-de\\kvatoms.xml";
    built = buildMedium(*planned.plan, out(), std::nullopt, host);
    EXPECT_FALSE(built.built);
    EXPECT_NE(built.refusal.find("with \" /dp acme-demo /locale de"), std::string::npos)
        << built.refusal;

    // Covers both refused builds. The staging folder has been removed by then, and the next line
    // makes sure that the refusal does not mention a folder the user could no longer find.
    EXPECT_EQ(leftBeside(), std::vector<std::string>{}) << "only the sources are left";
    EXPECT_EQ(built.refusal.find("staging"), std::string::npos) << built.refusal;
}

TEST_F(Descriptions, RefusesAnOutputFolderThatHoldsFiles) {
    // A single file is enough for the folder to be refused. It is not the build's own and has to
    // be there unchanged afterwards.
    writeFile(out() / "old.txt", "x");
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
    EXPECT_FALSE(built.built);
    EXPECT_NE(built.refusal.find("is not an empty folder"), std::string::npos);
    EXPECT_EQ(readFile(out() / "old.txt"), "x");
}

TEST_F(Descriptions, RefusesAnOutputFolderItCannotBuildBeforeMakingAnything) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    fs::create_symlink(temp_.path() / "nowhere", temp_.path() / "dangling");
    writeFile(temp_.path() / "file", "a file");
    struct Case {
        const char* why;
        fs::path out;
        const char* refusal;
    };
    // The staging folder is named after the last part of the output path: a dot, the 240
    // characters and ".kvmedia-staging-" with its 17 already make 258, above the 255 a name may
    // have. The output folder itself, with 240, would still have been possible.
    const Case cases[] = {
        {"a dangling link", temp_.path() / "dangling", "is a symbolic link"},
        {"below a file", temp_.path() / "file" / "m1", "which is not a folder"},
        {"a last name too long for the staging folder beside it",
         temp_.path() / "new" / "deeper" / std::string(240, 'm'), "too long for the staging"},
        {"a name no folder can have", temp_.path() / "new" / std::string(300, 'n') / "m1",
         "longer than 255"},
    };
    for (const Case& c : cases) {
        const BuildResult built = buildMedium(*planned.plan, c.out, std::nullopt, host);
        EXPECT_FALSE(built.built) << c.why;
        EXPECT_NE(built.refusal.find(c.refusal), std::string::npos)
            << c.why << ": " << built.refusal;
        // The two names are what the test made itself. "new" is not among them, so the refusal
        // came before any folder above the output was created.
        EXPECT_EQ(leftBeside(), (std::vector<std::string>{"dangling", "file"})) << c.why;
    }
}

TEST_F(Descriptions, AFailedBuildRemovesOnlyWhatItMade) {
    // It fails at its check, after everything was laid out.
    Json description = valid();
    description["packages"][0]["atoms"][1]["source"] = "bom.xml";
    const PlanResult planned = plan(description);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    // Neither new nor m1 exists, so the build makes a folder above its output and is answerable
    // for removing that one too.
    const fs::path out = temp_.path() / "new" / "m1";

    // The folder it made above --out goes, being empty again.
    BuildResult built = buildMedium(*planned.plan, out, std::nullopt, host);
    EXPECT_FALSE(built.built);
    EXPECT_EQ(leftBeside(), std::vector<std::string>{});

    // Files others put there meanwhile, beside --out and in the staging
    // folder, stay, and so do the folders that hold them.
    fs::path staging;
    PosixTestHost watched;
    // The staging folder already exists at the first question, beside the output and named after
    // it. Acting there puts the foreign files in place before the build goes on with its own work.
    watched.onCheck = [&](int check) {
        if (check != 0) return;
        for (const auto& entry : fs::directory_iterator(out.parent_path()))
            if (entry.path().filename().string().starts_with(".m1.kvmedia-staging-"))
                staging = entry.path();
        writeFile(out.parent_path() / "user.txt", "the user's");
        writeFile(staging / "dropped.txt", "another program's");
    };
    built = buildMedium(*planned.plan, out, std::nullopt, watched);
    EXPECT_FALSE(built.built);
    ASSERT_FALSE(staging.empty());
    EXPECT_EQ(readFile(out.parent_path() / "user.txt"), "the user's");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(staging))
        left.push_back(entry.path().lexically_relative(staging).string());
    // Of what the build itself laid out nothing remains. The folder stays because it holds a file
    // the build did not make, and the refusal has to tell the user that it was left.
    EXPECT_EQ(left, std::vector<std::string>{"dropped.txt"});
    EXPECT_NE(built.refusal.find("Left behind"), std::string::npos) << built.refusal;
}

TEST_F(Descriptions, TakesBackTheStagingFolderOfABuildThatEndedOnly) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    // A process that has ended: a child, waited for.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that neither the test framework's nor the fixture's
    // clean-up runs in it; otherwise it could remove the temporary folder the parent still uses.
    // Once waitpid has returned, the number belongs to no running process.
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // A process number can be given out again, so an owner record holds the start of the process
    // as well. This process supplies a start that is true for folder 1, whose owner is the running
    // test.
    const ProcessStamp self = currentProcess();
    ASSERT_FALSE(self.start.empty());
    const auto stagingOf = [&](int n) {
        return temp_.path() / (".out.kvmedia-staging-" + std::to_string(n));
    };
    // Makes a staging folder as a build that was cut off would leave it, with a record of the
    // owner, its start and the identity of the folder. An empty owner means no record. A failed
    // assertion in here leaves the lambda, not the test.
    const auto leave = [&](int n, const std::string& owner) {
        fs::create_directory(stagingOf(n));
        writeFile(stagingOf(n) / "setup.exe", "half a copy");
        const std::optional<FileIdentity> folder = identityOf(stagingOf(n));
        ASSERT_TRUE(folder);
        if (owner.empty()) return;
        writeFile(stagingOf(n) / ".kvmedia-owner", "kvmedia staging folder\nprocess " + owner +
                                                       "\nstart " + self.start + "\nfolder " +
                                                       std::to_string(folder->volume) + " " +
                                                       std::to_string(folder->file) + "\n");
    };
    leave(0, std::to_string(child));       // its owner has ended: taken back
    leave(1, std::to_string(::getpid()));  // its owner runs (this test)
    leave(2, "");                          // no owner record: nobody's to take
    fs::create_directory(stagingOf(3));
    // The copied record names the ended child, just as folder 0's does, but it carries folder 0's
    // volume and file numbers. That mismatch alone keeps folder 3 from being taken back.
    fs::copy_file(stagingOf(0) / ".kvmedia-owner", stagingOf(3) / ".kvmedia-owner");
    // (3 holds a record copied from another folder: it names that one)

    const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
    ASSERT_TRUE(built.built) << built.refusal;
    // One folder is taken back and one note says so. The other three stay and are passed over
    // without a note.
    ASSERT_EQ(built.notes.size(), 1u);
    EXPECT_NE(built.notes[0].find(".out.kvmedia-staging-0, the staging folder of an earlier build "
                                  "(process " +
                                  std::to_string(child) + ")"),
              std::string::npos)
        << built.notes[0];
    EXPECT_FALSE(fs::exists(stagingOf(0)));
    for (int n : {1, 2, 3}) EXPECT_TRUE(fs::exists(stagingOf(n))) << n;
}

TEST_F(Descriptions, TwoBuildsToOneNewFolderBuildItOnce) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    // The second build runs while the first is at its first step; the first
    // then finds its place taken at the move, and leaves the other's medium.
    PosixTestHost first, second;
    BuildResult inner;
    // The inner build needs a host of its own. PosixTestHost counts a question after its callback,
    // so with the same host the inner build's first question would also be number 0 and would
    // start another build, without end.
    first.onCheck = [&](int check) {
        if (check == 0) inner = buildMedium(*planned.plan, out(), std::nullopt, second);
    };
    const BuildResult outer = buildMedium(*planned.plan, out(), std::nullopt, first);
    EXPECT_TRUE(inner.built) << inner.refusal;
    EXPECT_FALSE(outer.built);
    EXPECT_NE(outer.refusal.find("something else appeared there"), std::string::npos)
        << outer.refusal;
    // What stands at the output is the inner build's medium, whole and with a matching list. The
    // outer build removed its staging folder and nothing else.
    EXPECT_TRUE(verifyMedium(out()).ok());
    EXPECT_EQ(leftBeside(), std::vector<std::string>{"out"});
}

TEST_F(Descriptions, ChecksALauncherInOneBoundedRead) {
    // 2 GB, sparse: refused by its size, never read whole.
    { std::ofstream grow(source() / "huge.exe", std::ios::binary); }
    // The block above has closed the file before its size is set. No bytes are written, so the 2
    // GB take hardly any room on disk, yet reading them would take time and memory. The refusal
    // already comes from planning.
    fs::resize_file(source() / "huge.exe", 2'000'000'000);
    Json description = valid();
    description["launcher"] = "huge.exe";
    const PlanResult planned = plan(description);
    EXPECT_FALSE(planned.plan);
    EXPECT_NE(planned.refusal.find("is larger than 16 MiB"), std::string::npos) << planned.refusal;
}

TEST_F(Descriptions, CopiesSourcesWholeAndRefusesOnesThatGiveMoreThanTheirSize) {
    // Larger than the copy's blocks, so that it is copied in several.
    std::mt19937 random(7);
    // 5 MiB from a generator with a constant seed, so each run copies the same bytes. Varied
    // content shows a block that was dropped, doubled or put in the wrong place, which a run of
    // zeros would hide.
    std::string data(5 << 20, '\0');
    for (char& c : data) c = static_cast<char>(random());
    writeFile(source() / "data.cab", data);
    Json description = valid();
    description["files"] = Json::parse(R"([{"source": "data.cab", "path": "setup\\data.cab"}])");
    PlanResult planned = plan(description);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
    ASSERT_TRUE(built.built) << built.refusal;
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 5 MiB.
    EXPECT_TRUE(readFile(out() / "setup/data.cab") == data);
    EXPECT_NE(readFile(out() / kChecksumFile).find(sha256Hex(data) + "  setup/data.cab\n"),
              std::string::npos);

    // A file of the system's that says it is empty and yet gives bytes: its
    // copy would not be what its size says, so nothing is built.
    description["files"] = Json{{{"source", "/proc/" + std::to_string(::getpid()) + "/status"},
                                 {"path", "setup\\status.txt"}}};
    // With "/" as the folder that sources may come from, the path below /proc passes the rule on
    // where sources lie, and the refusal can come from the copy. Such a file reports the size 0
    // and still gives bytes when it is read.
    planned = planMedium(description, SourceRules{source(), fs::path("/"), std::nullopt});
    ASSERT_TRUE(planned.plan) << planned.refusal;
    built = buildMedium(*planned.plan, temp_.path() / "second", std::nullopt, host);
    EXPECT_FALSE(built.built);
    EXPECT_NE(built.refusal.find("the source of \"setup\\status.txt\", grew while it was copied"),
              std::string::npos)
        << built.refusal;
    // The one entry is the medium of the first build. The refused one left neither its output
    // folder nor a staging folder.
    EXPECT_EQ(leftBeside(), std::vector<std::string>({"out"}));
}

TEST_F(Descriptions, ASourceChangedDuringTheBuildNeverGivesAWrongChecksum) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    std::string changed = executable();
    // One bit of the last byte changes and the size does not, so comparing sizes alone would miss
    // it.
    changed.back() ^= 1;
    // The launcher, copied under three names, changed at every step in turn:
    // the build either notices, or lists each copy as it is, old or new.
    int steps = 0, mixed = 0;
    // Each round moves the change one question later, beginning with the first question, and
    // starts from the old launcher and an empty place. The bound of 1000 ends the test if the
    // build's questions should never run out.
    for (;; ++steps) {
        ASSERT_LT(steps, 1000);
        writeFile(source() / "kvlaunch.exe", executable());
        PosixTestHost host;
        host.onCheck = [&](int check) {
            if (check == steps) writeFile(source() / "kvlaunch.exe", changed);
        };
        fs::remove_all(out());
        const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
        // Questions count from 0, so the one with the number steps was asked only if more than
        // steps were asked in all. Otherwise the change never took place and the rounds are
        // complete.
        if (host.checks <= steps) break;  // it ended before the change
        if (!built.built) {
            EXPECT_NE(built.refusal.find("changed while it was copied"), std::string::npos)
                << built.refusal;
            continue;
        }
        // A build that went through may hold old and new launchers side by side. What has to be
        // true is that each listed sum is that of the bytes written under that name.
        EXPECT_TRUE(verifyMedium(out()).ok()) << "changed at step " << steps;
        mixed +=
            readFile(out() / "prefix-17-acme-de.exe") != readFile(out() / "prefix-17-acme-it.exe");
    }
    // Shows that some round did place the change between two copies of the launcher. Without such
    // a round the loop would have proved little.
    EXPECT_GT(mixed, 0);
}

TEST_F(Descriptions, TheCheckRunsOverWhatIsOnTheDisk) {
    struct Case {
        const char* why;
        MediumFile extra;
        const char* refusal;
    };
    const Case cases[] = {
        {"a file named like a launcher",
         {u"prefix-18-acme-de.exe", executable(), std::nullopt},
         "found \"prefix-18-acme-de.exe\", named like a launcher"},
        {"a folder named like a package's",
         {u"korvalen-99-x-de\\x", "x", std::nullopt},
         "found the package folder \"korvalen-99-x-de\", which no launcher opens"},
    };
    for (const Case& c : cases) {
        PlanResult planned = plan(valid());
        ASSERT_TRUE(planned.plan) << planned.refusal;
        // Added behind the planner's back: planMedium refuses files of both kinds, as the table of
        // refusals shows. The check therefore has to find them among the files that were laid out.
        planned.plan->files.push_back(c.extra);
        PosixTestHost host;
        const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
        EXPECT_FALSE(built.built) << c.why;
        EXPECT_NE(built.refusal.find(c.refusal), std::string::npos)
            << c.why << ": " << built.refusal;
        EXPECT_EQ(leftBeside(), std::vector<std::string>{}) << c.why;
    }
}

TEST_F(Descriptions, ChecksTheMediumAsAtADriveRootWhereverItIsBuilt) {
    // Below a folder so long that the launcher's paths there would pass 259
    // characters; given with a trailing separator, as completion writes it.
    const fs::path deep = temp_.path() / std::string(220, 'd');
    // The name of 220 characters, "/medium", "/korvalen-17-acme-de" and "/kvatoms.xml" come to 220
    // + 7 + 20 + 12 = 259 before the temporary folder's own path is added. Measured where it is
    // built, the manifest's path would be too long; measured from a drive root it is short.
    fs::create_directories(deep);
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    // A path that ends in a separator has an empty filename(). The staging folder is named after
    // the last part of the output, so the build has to take that part from before the separator.
    const BuildResult built =
        buildMedium(*planned.plan, fs::path((deep / "medium").string() + "/"), std::nullopt, host);
    ASSERT_TRUE(built.built) << built.refusal;
    EXPECT_TRUE(fs::is_regular_file(deep / "medium" / "prefix-17-acme-de.exe"));
    // The medium is the one entry in the folder, so the staging folder was beside it and is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
}

TEST_F(Descriptions, AnInterruptedBuildLeavesNothingAtAnyStep) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    // Stopped at every step in turn, until the build gets through; the
    // folders made above --out go too.
    int steps = 0;
    for (;; ++steps) {
        ASSERT_LT(steps, 1000);
        PosixTestHost host;
        // Round 0 stops at the first question, round 1 at the second, and so on. The build
        // succeeds in the first round whose number is not below the number of questions it asks.
        host.stopAfter = steps;
        const BuildResult built =
            buildMedium(*planned.plan, temp_.path() / "a" / "b" / "medium", std::nullopt, host);
        if (built.built) break;
        EXPECT_NE(built.refusal.find("interrupted"), std::string::npos) << built.refusal;
        ASSERT_EQ(leftBeside(), std::vector<std::string>{}) << "stopped after " << steps;
    }
    // Guards the test itself: a build that asked only once or twice would pass the loop and could
    // still not be stopped in reasonable time.
    EXPECT_GT(steps, 10);
}

TEST(SourceDateEpoch, TakesWholeSecondsUpToTheLastFileTimeWindowsHas) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> time;
        const char* error;  // a part of it
    };
    // A Windows file time counts units of 100 ns from 1601 in 63 bits, which is 922337203685 whole
    // seconds. Less the 11644473600 between 1601 and 1970 that is 910692730085, and one second
    // more is refused. Twelve digits still reach this comparison; thirteen are already turned away
    // as not a whole number.
    const Case cases[] = {
        {"0", 0, ""},
        {"1700000000", 1700000000, ""},
        {"910692730085", 910692730085, ""},  // 30828-09-14, the last FILETIME
        {"910692730086", std::nullopt, "beyond the last time a Windows file can have"},
        {"999999999999", std::nullopt, "beyond"},
        {"1e9", std::nullopt, "not a whole number"},
        {"-1", std::nullopt, "not a whole number"},
        {"1234567890123", std::nullopt, "not a whole number"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(parseEpoch(c.text, error), c.time) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        // The error text and the value exclude each other. The search above finds an empty text
        // anywhere, so this line is what catches an error given along with a time.
        EXPECT_EQ(error.empty(), c.time.has_value()) << c.text;
    }
}

// A host whose folder moves fail as scripted before the real one.
class MoveScriptHost final : public MediaHost {
public:
    // Reports success without touching the file, as times play no part in the tests of the move.
    bool setModificationTime(const fs::path&, std::int64_t) override { return true; }
    FolderMove moveFolder(const fs::path& from, const fs::path& to) override {
        ++moves;
        // The first failures calls fail without touching the disk, and the next one is real: with
        // failures at 3 the fourth call moves the folder. Whether the failure may pass decides if
        // it is worth another try.
        if (moves <= failures) return {false, failuresMayPass, "MoveFileExW failed with error 32"};
        return MediaHost::moveFolder(from, to);
    }
    // Pauses are added up instead of waited for, so half a minute costs nothing and the sum can be
    // compared exactly.
    void pause(std::chrono::milliseconds time) override { paused += time; }
    // Here the stop depends on the time paused and not on the number of questions, and it stays in
    // force once reached. A stopAfter of 0 means that no stop is asked for.
    bool interrupted() override { return stopAfter.count() != 0 && paused >= stopAfter; }
    std::string holdersOf(const fs::path&) override { return holders; }

    int failures = 0;  // how many moves fail first
    bool failuresMayPass = true;
    std::chrono::milliseconds stopAfter{0};  // asked to stop once this much was paused
    std::string holders;
    int moves = 0;
    std::chrono::milliseconds paused{0};
};

// The pauses double from 100 ms up to 4 s, until they come to 30 s:
// 100 + 200 + 400 + 800 + 1600 + 3200 + 6 * 4000 = 30300 ms over 12 pauses.
TEST_F(Descriptions, TriesTheMoveIntoPlaceAgainWithLongerPauses) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    using std::chrono::milliseconds;
    struct Case {
        const char* why;
        int failures;
        bool mayPass;
        const char* holders;
        milliseconds stopAfter;
        bool built;
        int moves;
        milliseconds paused;
        const char* refusal;  // a part of it
    };
    // Three failures cost 100 + 200 + 400 = 700 ms and a fourth move. Eight cost 6300 ms for the
    // six growing pauses and twice 4000, so 14300 ms and a ninth move. For the stop, five pauses
    // come to 3100 ms, and four slices of 250 bring that to 4100, the first sum at or above 4000,
    // after six moves.
    const Case cases[] = {
        {"held open for a moment", 3, true, "", milliseconds(0), true, 4, milliseconds(700), ""},
        {"held open for a while", 8, true, "", milliseconds(0), true, 9, milliseconds(14300), ""},
        {"held open for good", 1000, true, "", milliseconds(0), false, 13, milliseconds(30300),
         "error 32; tried again for 30 s (another program"},
        {"held open for good by a program the system names", 1000, true,
         "scanner.exe (process 4242)", milliseconds(0), false, 13, milliseconds(30300),
         "error 32; tried again for 30 s (held open by scanner.exe (process 4242))."},
        // Asked at 4 s, in the middle of the pause of 3.2 s that began at
        // 3.1 s: heard at the end of its fourth slice of 250 ms.
        {"asked to stop while waiting", 1000, true, "", milliseconds(4000), false, 6,
         milliseconds(4100), "interrupted"},
        {"a failure that does not pass", 1000, false, "", milliseconds(0), false, 1,
         milliseconds(0), "error 32."},
    };
    for (const Case& c : cases) {
        MoveScriptHost host;
        host.failures = c.failures;
        host.failuresMayPass = c.mayPass;
        host.holders = c.holders;
        host.stopAfter = c.stopAfter;
        const BuildResult built = buildMedium(*planned.plan, out(), std::nullopt, host);
        EXPECT_EQ(built.built, c.built) << c.why << ": " << built.refusal;
        EXPECT_EQ(host.moves, c.moves) << c.why;
        EXPECT_EQ(host.paused, c.paused) << c.why;
        EXPECT_NE(built.refusal.find(c.refusal), std::string::npos)
            << c.why << ": " << built.refusal;
        // Built: the medium and the sources; refused: only the sources.
        EXPECT_EQ(leftBeside(),
                  c.built ? std::vector<std::string>({"out"}) : std::vector<std::string>{})
            << c.why;
        // The next case needs the place free, since a build refuses a folder that holds files.
        // After a refused build there is nothing here to remove.
        fs::remove_all(out());
    }
}

TEST_F(Descriptions, VerifyNamesEveryFileThatDiffers) {
    const PlanResult planned = plan(valid());
    ASSERT_TRUE(planned.plan) << planned.refusal;
    PosixTestHost host;
    ASSERT_TRUE(buildMedium(*planned.plan, out(), std::nullopt, host).built);
    EXPECT_TRUE(verifyMedium(out()).ok());
    // The list's detached signature, as a signed release kit carries it, is
    // no extra file beside the list, as the list itself is not.
    writeFile(out() / kChecksumSignatureFile, "a CMS signature");
    EXPECT_TRUE(verifyMedium(out()).ok());

    struct Case {
        const char* why;
        std::function<void(const fs::path&)> change;
        std::vector<std::string> changed, missing, extra;
        // The default lets the cases without links and FIFOs leave this list out. It is compared
        // all the same, so those cases also require that nothing is reported as not regular.
        std::vector<std::string> notRegular = {};  // "path: what it is"
    };
    // What a link out of the medium points at: a file with the very bytes
    // the list expects.
    const fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    fs::copy_file(out() / "setup/setup.exe", outside / "setup.exe");
    const Case cases[] = {
        {"one byte changed",
         [](const fs::path& copy) {
             // The length stays the same, so the difference shows in the sum alone.
             std::string bytes = readFile(copy / "setup/setup.exe");
             bytes[5] ^= 1;
             writeFile(copy / "setup/setup.exe", bytes);
         },
         {"setup/setup.exe"},
         {},
         {}},
        {"a file gone",
         [](const fs::path& copy) { fs::remove(copy / "prefix-17-acme-fr.exe"); },
         {},
         {"prefix-17-acme-fr.exe"},
         {}},
        {"a file added",
         [](const fs::path& copy) { writeFile(copy / "setup/autorun.inf", ""); },
         {},
         {},
         {"setup/autorun.inf"}},
        {"a list's signature that is not beside the list",
         [](const fs::path& copy) { writeFile(copy / "setup" / kChecksumSignatureFile, ""); },
         {},
         {},
         {"setup/SHA256SUMS.p7s"}},
        {"all three",
         [](const fs::path& copy) {
             // An emptied file still exists and so counts as changed, not missing. The removed
             // folder shows through the one listed file it held.
             writeFile(copy / "korvalen-17-acme-de/kvatoms.xml", "");
             fs::remove_all(copy / "korvalen-17-acme-mui");
             writeFile(copy / "x.exe", "");
         },
         {"korvalen-17-acme-de/kvatoms.xml"},
         {"korvalen-17-acme-mui/kvatoms.xml"},
         {"x.exe"}},
        {"a listed file that is a link out of the medium, to the right bytes",
         [&](const fs::path& copy) {
             fs::remove(copy / "setup/setup.exe");
             fs::create_symlink(outside / "setup.exe", copy / "setup/setup.exe");
         },
         {},
         {},
         {},
         {"setup/setup.exe: a symbolic link"}},
        {"a link to a file that never ends",
         [](const fs::path& copy) {
             fs::remove(copy / "setup/setup.exe");
             // Its target has no end within reach, so a verification that followed the link to
             // compute a sum would not come back.
             fs::create_symlink("/proc/self/pagemap", copy / "setup/setup.exe");
         },
         {},
         {},
         {},
         {"setup/setup.exe: a symbolic link"}},
        {"a folder that is a link out of the medium",
         [&](const fs::path& copy) {
             // The link is named once and the walk does not go through it. All three listed files
             // below it are therefore missing, even though the link's target holds a setup.exe
             // with the right bytes.
             fs::remove_all(copy / "setup");
             fs::create_directory_symlink(outside, copy / "setup");
         },
         {},
         {"setup/core.xml", "setup/extra.xml", "setup/setup.exe"},
         {},
         {"setup: a symbolic link"}},
        {"an unlisted FIFO and an unlisted link",
         [](const fs::path& copy) {
             // Neither is in the list, yet they are reported with what they are and not as extra
             // files. Opening the FIFO to read it would block until something wrote to it.
             ASSERT_EQ(::mkfifo((copy / "setup/pipe").c_str(), 0600), 0);
             fs::create_symlink("/etc/passwd", copy / "passwd");
         },
         {},
         {},
         {},
         {"passwd: a symbolic link", "setup/pipe: a FIFO"}},
    };
    for (const Case& c : cases) {
        const fs::path copy = temp_.path() / "copy";
        fs::remove_all(copy);
        // Each case starts from a new copy of a medium that verifies, signature file included, so
        // the changes of one case do not run into the next.
        fs::copy(out(), copy, fs::copy_options::recursive);
        c.change(copy);
        const VerifyResult result = verifyMedium(copy);
        EXPECT_TRUE(result.listRead) << c.why;
        EXPECT_FALSE(result.ok()) << c.why;
        EXPECT_EQ(result.changed, c.changed) << c.why;
        EXPECT_EQ(result.missing, c.missing) << c.why;
        EXPECT_EQ(result.extra, c.extra) << c.why;
        std::vector<std::string> notRegular;
        for (const VerifyEntry& entry : result.notRegular)
            notRegular.push_back(entry.path + ": " + entry.why);
        EXPECT_EQ(notRegular, c.notRegular) << c.why;
        EXPECT_TRUE(result.unreadable.empty()) << c.why;
    }

    // Comes last because it spoils the list in the folder the copies were taken from. The line
    // holds no sum, so the list as a whole is refused, with the number of the line.
    writeFile(out() / kChecksumFile, "not a checksum line\n");
    const VerifyResult unreadable = verifyMedium(out());
    EXPECT_FALSE(unreadable.listRead);
    EXPECT_NE(unreadable.problem.find("line 1"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Verifying: the list as sha256sum -c reads it, the walk of the copy

const std::string kSumA = sha256Hex("a bytes");
const std::string kSumB = sha256Hex("b bytes");

// A medium of two files, a and d/b, with `list` as its SHA256SUMS.
void writeSmallMedium(const fs::path& root, const std::string& list) {
    // The contents are those that kSumA and kSumB were computed from, so a list with these two
    // sums gives two matches.
    writeFile(root / "a", "a bytes");
    writeFile(root / "d" / "b", "b bytes");
    writeFile(root / kChecksumFile, list);
}

std::string toUpper(std::string text) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the step through unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Verify, ReadsTheListAsSha256sumDoes) {
    // Sixty-four digits make a well-formed sum, so a line with it is read and counts as a
    // difference in content, not as an error in the list.
    const std::string wrong(64, '0');
    struct Case {
        const char* why;
        std::string list;
        bool listRead;
        const char* problem;  // a part of it, when the list is refused
        std::size_t matching;
        std::vector<std::string> changed;
        std::vector<std::string> missing = {}, extra = {};
    };
    // Spellings of a path are reduced before files are compared, so ./d//./b is d/b, but a slash
    // at the end is kept: a/ is missing and the file a is extra. A path listed twice refuses the
    // list whichever sum is right, as otherwise the order of the lines would decide. A refused
    // list reports no matches and no differences.
    const Case cases[] = {
        {"LF lines", kSumA + "  a\n" + kSumB + "  d/b\n", true, "", 2, {}},
        {"CR LF lines", kSumA + "  a\r\n" + kSumB + "  d/b\r\n", true, "", 2, {}},
        {"binary marks, no last line end", kSumA + " *a\n" + kSumB + " *d/b", true, "", 2, {}},
        {"./ and repeated slashes", kSumA + "  ./a\n" + kSumB + "  ./d//./b\n", true, "", 2, {}},
        {"a wrong sum", wrong + "  a\n" + kSumB + "  d/b\n", true, "", 1, {"a"}},
        {"upper-case digits", toUpper(kSumA) + "  a\n" + kSumB + "  d/b\n", true, "", 2, {}},
        // "a/" names a folder: the file a is not it.
        {"a slash at the end",
         kSumA + "  a/\n" + kSumB + "  d/b\n",
         true,
         "",
         1,
         {},
         {"a/"},
         {"a"}},
        {"listed twice, first wrong, second right",
         wrong + "  a\n" + kSumA + "  a\n" + kSumB + "  d/b\n",
         false,
         "line 2 of SHA256SUMS lists a again, as line 1 does",
         0,
         {}},
        {"listed twice under two spellings",
         kSumA + "  a\n" + kSumB + "  d/b\n" + kSumA + "  ./a\n",
         false,
         "line 3 of SHA256SUMS lists a again, as line 1 does",
         0,
         {}},
        {"a line that climbs out", kSumA + "  ../a\n", false, "line 1 of SHA256SUMS is not", 0, {}},
        {"an absolute path", kSumA + "  /etc/passwd\n", false, "line 1", 0, {}},
        {"a line far too long",
         kSumA + "  " + std::string(20000, 'x') + "\n",
         false,
         "line 1 of SHA256SUMS is longer than 8192 bytes",
         0,
         {}},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        writeSmallMedium(temp.path(), c.list);
        const VerifyResult result = verifyMedium(temp.path());
        EXPECT_EQ(result.listRead, c.listRead) << c.why << ": " << result.problem;
        EXPECT_NE(result.problem.find(c.problem), std::string::npos)
            << c.why << ": " << result.problem;
        EXPECT_EQ(result.matching, c.matching) << c.why;
        EXPECT_EQ(result.changed, c.changed) << c.why;
        EXPECT_EQ(result.missing, c.missing) << c.why;
        EXPECT_EQ(result.extra, c.extra) << c.why;
        // Extra files also make a result not ok, as VerifyNamesEveryFileThatDiffers shows. They
        // can be left out here because the one case with an extra file has a missing one too.
        EXPECT_EQ(result.ok(), c.listRead && c.changed.empty() && c.missing.empty()) << c.why;
    }
}

TEST(Verify, RefusesAHugeOrSpecialListWithoutReadingItAll) {
    // 2 GB (sparse: it takes no room): refused by its size, unread, with the
    // peak memory grown by far less than the list.
    TempFolder temp;
    writeSmallMedium(temp.path(), "");
    { std::ofstream grow(temp.path() / kChecksumFile, std::ios::binary); }
    // The stream above emptied the list and was closed, so the 2 GB are a hole in the file and
    // take hardly any room.
    fs::resize_file(temp.path() / kChecksumFile, 2'000'000'000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would not reach the parent's results, so the child puts
    // its verdict into its exit status. It ends with _exit, which leaves the temporary folder for
    // the parent to remove.
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const VerifyResult result = verifyMedium(temp.path());
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a high-water mark, counted in KiB on Linux, so the difference is what this
        // one call added to the peak. The bound, 64 * 1024 KiB, is 64 MiB: the largest list that
        // would be read at all.
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        ::_exit(!result.listRead &&
                        result.problem.find("larger than the 64 MiB") != std::string::npos &&
                        grownKiB < 64 * 1024
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to look at, so WIFEXITED has to be asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // A list that is a FIFO (opening it to read would wait for a writer) or a
    // link is not read.
    fs::remove(temp.path() / kChecksumFile);
    ASSERT_EQ(::mkfifo((temp.path() / kChecksumFile).c_str(), 0600), 0);
    VerifyResult result = verifyMedium(temp.path());
    EXPECT_FALSE(result.listRead);
    EXPECT_EQ(result.problem, "SHA256SUMS cannot be read: it is not a regular file (a FIFO).");
    fs::remove(temp.path() / kChecksumFile);
    // The link leads to a list with a valid first line, so the refusal is due to the link and not
    // to what stands in the list.
    writeFile(temp.path() / "real", kSumA + "  a\n");
    fs::create_symlink(temp.path() / "real", temp.path() / kChecksumFile);
    result = verifyMedium(temp.path());
    EXPECT_FALSE(result.listRead);
    EXPECT_EQ(result.problem,
              "SHA256SUMS cannot be read: it is not a regular file (a symbolic link, which "
              "kvmedia never follows).");
}

// Runs `check` as an unprivileged user when the tests run as root, who reads
// every folder whatever its permissions; true when it held.
bool holdsWithoutPrivileges(const std::function<bool()>& check) {
    // Permissions already bind a user who is not root, so the check then runs in this process.
    // Otherwise a child gives up its rights, which this process could not take back, and reports
    // through its exit status. A fork that fails counts as not held.
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The group has to go first: once the user is no longer root, setgid would be refused. The
        // check runs only if both calls worked, so that it cannot pass by way of root's rights.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Verify, ReportsFoldersThatCannotBeListedAndGoesOn) {
    TempFolder temp;
    const fs::path root = temp.path() / "medium";
    writeFile(root / "a", "a bytes");
    writeFile(root / "locked" / "b", "b bytes");
    writeFile(root / "locked" / "evil.exe", "unlisted");
    writeFile(root / "z" / "c", "c bytes");
    writeFile(root / kChecksumFile,
              kSumA + "  a\n" + kSumB + "  locked/b\n" + sha256Hex("c bytes") + "  z/c\n");
    // The unprivileged child has to get through the temporary folder to reach the medium, whatever
    // permissions that folder was made with.
    fs::permissions(temp.path(), fs::perms::all);
    // Listing the folder is refused; its files still open by name.
    fs::permissions(root / "locked",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const bool held = holdsWithoutPrivileges([&] {
        const VerifyResult result = verifyMedium(root);
        // All three listed files match, locked/b among them, because it opens by its name. The
        // unlisted evil.exe cannot be seen, so extra stays empty; the folder that could not be
        // listed is reported instead, and that alone makes the result not ok.
        return result.listRead && !result.ok() && result.matching == 3 && result.missing.empty() &&
               result.extra.empty() && result.unreadable.size() == 1 &&
               result.unreadable[0].path == "locked" &&
               result.unreadable[0].why.starts_with("the folder cannot be listed: ");
    });
    // The rights come back before the expectation, since the steps below and the removal of the
    // temporary folder need to get into the folder.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_TRUE(held);

    // A link in the folder that cannot be listed, listed through with the
    // right sum of what it leads to: never followed, not even there.
    fs::create_directory_symlink("/etc", root / "locked" / "sub");
    // The sum is that of the real target, so following the link would count a fourth match. Three
    // matches and an entry that names the link show that it was not followed.
    writeFile(root / kChecksumFile,
              kSumA + "  a\n" + kSumB + "  locked/b\n" + sha256Hex("c bytes") + "  z/c\n" +
                  sha256Hex(readFile("/etc/passwd")) + "  locked/sub/passwd\n");
    fs::permissions(root / "locked",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const bool heldLink = holdsWithoutPrivileges([&] {
        const VerifyResult result = verifyMedium(root);
        return result.matching == 3 && result.unreadable.size() == 2 &&
               result.unreadable[1].path == "locked/sub/passwd" &&
               result.unreadable[1].why.find("\"sub\", a symbolic link") != std::string::npos;
    });
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::remove(root / "locked" / "sub");
    writeFile(root / kChecksumFile,
              kSumA + "  a\n" + kSumB + "  locked/b\n" + sha256Hex("c bytes") + "  z/c\n");
    EXPECT_TRUE(heldLink);

    // Without even the right to pass through, the listed file cannot be read.
    fs::permissions(root / "locked", fs::perms::none);
    // With no rights at all on the folder, its listed file is unreadable and not missing: whether
    // it exists cannot be told from outside. The files a and z/c still match, so the walk goes on
    // past the folder.
    const bool heldLocked = holdsWithoutPrivileges([&] {
        const VerifyResult result = verifyMedium(root);
        return result.matching == 2 && result.missing.empty() && result.unreadable.size() == 2 &&
               result.unreadable[0].path == "locked" && result.unreadable[1].path == "locked/b";
    });
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_TRUE(heldLocked);
}

// ---------------------------------------------------------------------------
// The command line

TEST(KvmediaCli, NamesTheWordItDoesNotKnowAndStartsEveryMessageWithItsName) {
    TempFolder temp;
    writeSmallMedium(temp.path(), kSumA + "  a\n" + kSumB + "  d/b\n");
    const std::string medium = temp.path().string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;  // the start of standard error; "" when it stays empty
        const char* out;    // a part of standard output
    };
    // Status 2 stands for a command line or a list that could not be used, and 0 for one that did
    // its work. The last two columns are an exact start of standard error and a part of standard
    // output; an empty part is found in any output.
    const Case cases[] = {
        {{"biuld", "x.json"},
         2,
         "kvmedia: unknown subcommand \"biuld\": the subcommands are build, check, verify, diff "
         "and help",
         ""},
        {{}, 2, "kvmedia: a subcommand is needed: build, check, verify, diff and help", ""},
        {{"--frob", "verify", medium}, 2, "kvmedia: unknown option \"--frob\" for kvmedia ", ""},
        {{"verify", medium, "--jsn"},
         2,
         "kvmedia: unknown option \"--jsn\" for kvmedia verify",
         ""},
        {{"verify", medium, "other"},
         2,
         "kvmedia: unexpected argument \"other\" for kvmedia verify",
         ""},
        {{"build", "d.json"}, 2, "kvmedia: ", ""},
        {{"build", "d.json", "--out", ""},
         2,
         "kvmedia: --out is empty: it names the folder the medium is built in",
         ""},
        // A list that is not a regular file is refused unread.
        {{"verify", "/dev"}, 2, "kvmedia: /dev: SHA256SUMS cannot be read: it does not exist", ""},
        {{"verify", medium, "--json", "-q"},
         2,
         "kvmedia: --quiet and --json do not go together",
         ""},
        {{"help", "biuld"}, 2, "kvmedia: unknown subcommand \"biuld\"", ""},
        {{"--version"}, 0, "", "kvmedia " LAUNCHER_VERSION_TEXT "\n"},
        {{"help"}, 0, "", "verify"},
        {{"help", "verify"}, 0, "", "Usage: kvmedia verify [OPTIONS] DIR"},
        {{"verify", "--help"}, 0, "", "--quiet"},
        {{"verify", medium}, 0, "", ": 2 files match, 0 changed, 0 missing, 0 extra\n"},
        {{"verify", medium, "--quiet"}, 0, "", ": 2 files match"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        const std::string call = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(runKvmedia(c.arguments, host), c.status) << call << host.error;
        EXPECT_TRUE(host.error.starts_with(c.error)) << call << ": " << host.error;
        // A message is one line. Where none is expected, standard error has to stay empty, which a
        // test for an empty start would not show.
        if (*c.error != '\0') {
            EXPECT_EQ(std::count(host.error.begin(), host.error.end(), '\n'), 1)
                << call << host.error;
        } else {
            EXPECT_EQ(host.error, "") << call;
        }
        EXPECT_NE(host.out.find(c.out), std::string::npos) << call << ": " << host.out;
    }
    // The version is the launcher's, four numbers.
    RecordingHost version;
    runKvmedia({"--version"}, version);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("kvmedia [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;

    // Quiet: only the verdict, not the files.
    writeFile(temp.path() / "extra.txt", "x");
    RecordingHost quiet, full;
    // An extra file alone makes the status 1, with or without -q. The full output ends with the
    // very line the quiet one consists of, so the verdict does not depend on the option.
    EXPECT_EQ(runKvmedia({"verify", medium, "-q"}, quiet), 1);
    EXPECT_EQ(runKvmedia({"verify", medium}, full), 1);
    EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;
    EXPECT_TRUE(full.out.starts_with("extra:   extra.txt\n")) << full.out;
    EXPECT_TRUE(full.out.ends_with(quiet.out)) << full.out;
}

TEST(KvmediaCli, ReportsNamesThatAreNotUtf8InsteadOfEnding) {
    TempFolder temp;
    // The medium's own folder, a file in it and the current folder hold a
    // byte that begins no UTF-8 sequence.
    const fs::path root = temp.path() / "medium\xFE";
    // The list carries the byte 0xFF raw, as the file name on disk does. The file has to be found
    // by its bytes and not by the escaped form that the reports show, so it counts as the third
    // match.
    writeSmallMedium(root, kSumA + "  a\n" + kSumB + "  d/b\n" + sha256Hex("x") + "  list\xFF\n");
    writeFile(root / "bad\xFF.bin", "unlisted");
    writeFile(root / "list\xFF", "x");
    const fs::path saved = fs::current_path();
    // The current folder belongs to the whole process. Both runs finish and the old folder is
    // restored before anything is asserted, so a failed assertion cannot leave later tests in a
    // folder that is removed.
    fs::current_path(root);
    RecordingHost json, text;
    const int jsonStatus = runKvmedia({"verify", ".", "--json"}, json);
    const int textStatus = runKvmedia({"verify", "."}, text);
    fs::current_path(saved);
    EXPECT_EQ(jsonStatus, 1) << json.error;
    EXPECT_EQ(textStatus, 1) << text.error;
    // Parsing with exceptions off gives a discarded value for text that is not valid JSON, and a
    // raw byte outside UTF-8 would make it so.
    const Json report = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ(report["matching"], 3);
    EXPECT_EQ(report["extra"], Json::array({"bad{0xFF}.bin"}));
    // The path "." is resolved against the current folder, whose odd byte then shows up escaped in
    // the report as well.
    EXPECT_TRUE(report["medium"].get<std::string>().ends_with("/medium{0xFE}/."))
        << report["medium"];
    EXPECT_NE(text.out.find("extra:   bad{0xFF}.bin\n"), std::string::npos) << text.out;
}

// A long build on a terminal says how far it is, on one line of standard
// error written over in place and blanked at the end; a quick one, one
// with --json or -q, and one whose standard error is no terminal say nothing.
TEST_F(Descriptions, ABuildOnATerminalSaysHowFarItIs) {
    writeFile(source() / "media.json", valid().dump());
    const std::string media = (source() / "media.json").string();
    // The tick makes time a matter of the test: with 1000 ms between two looks at the clock the
    // build counts as long, with 10 ms as quick. The first two cases differ in this alone, and the
    // others each change one more condition that has to keep the line away.
    const struct {
        bool terminal;
        std::chrono::milliseconds tick;  // between two looks at the clock
        const char* option;              // besides build's own, when given
        bool shown;
    } cases[] = {
        {true, std::chrono::milliseconds(1000), nullptr, true},
        {true, std::chrono::milliseconds(10), nullptr, false},
        {true, std::chrono::milliseconds(1000), "--json", false},
        {true, std::chrono::milliseconds(1000), "-q", false},
        {false, std::chrono::milliseconds(1000), nullptr, false},
    };
    for (const auto& c : cases) {
        const std::string call = std::string(c.terminal ? "terminal " : "") +
                                 std::to_string(c.tick.count()) + " ms " +
                                 (c.option ? c.option : "");
        fs::remove_all(out());
        RecordingHost host;
        host.terminal = c.terminal;
        host.tick = c.tick;
        std::vector<std::string> arguments{"build", media, "--out", out().string()};
        if (c.option != nullptr) arguments.push_back(c.option);
        EXPECT_EQ(runKvmedia(arguments, host), 0) << call << host.error;
        if (!c.shown) {
            EXPECT_EQ(host.error, "") << call;
            continue;
        }
        // The number of files comes from a plan of the same description, so it follows valid()
        // when a file is added there.
        const std::size_t files = plan(valid()).plan->files.size();
        EXPECT_TRUE(
            host.error.starts_with("\rkvmedia: copied 1 of " + std::to_string(files) + " files"))
            << call << ": " << host.error;
        const std::string last = "\rkvmedia: copied " + std::to_string(files) + " of " +
                                 std::to_string(files) + " files";
        EXPECT_NE(host.error.find(last), std::string::npos) << call << ": " << host.error;
        // The line is overwritten with spaces and the cursor goes back to the start. The count is
        // one less than the size of the last text because that text begins with a carriage return,
        // which takes up no column.
        EXPECT_TRUE(host.error.ends_with("\r" + std::string(last.size() - 1, ' ') + "\r"))
            << call << ": " << host.error;
        EXPECT_EQ(host.error.find('\n'), std::string::npos) << call << ": " << host.error;
    }
}

TEST_F(Descriptions, TheCommandLineTakesAnyPathAndSourcesFromTheGivenFolder) {
    // A description path with a byte that is not UTF-8: the JSON report
    // shows it escaped, and the program does not abort.
    RecordingHost host;
    // No file of this name exists, so the build is refused with status 1. What matters is that the
    // name still gets into a report that parses.
    const std::string odd = (temp_.path() / "\xFF.json").string();
    EXPECT_EQ(runKvmedia({"build", odd, "--out", out().string(), "--json"}, host), 1);
    const Json report = Json::parse(host.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << host.out;
    EXPECT_NE(report["description"].get<std::string>().find("{0xFF}.json"), std::string::npos);
    EXPECT_FALSE(report["refusal"].is_null());

    // A description in a folder whose name is not UTF-8 builds, and its
    // report is valid JSON.
    const fs::path oddFolder = temp_.path() / "\xFE folder";
    for (const char* name : {"kvlaunch.exe", "setup.exe", "extra.xml"})
        writeFile(oddFolder / name, readFile(source() / name));
    writeFile(oddFolder / "media.json", valid().dump());
    // The host collects output, so it is replaced before each further run; otherwise two reports
    // would stand one after the other and not parse.
    host = {};
    EXPECT_EQ(runKvmedia({"build", (oddFolder / "media.json").string(), "--out",
                          (temp_.path() / "\xFE medium").string(), "--json"},
                         host),
              0)
        << host.out << host.error;
    EXPECT_FALSE(Json::parse(host.out, nullptr, false).is_discarded()) << host.out;
    // Both folders are removed because the later check with leftBeside expects the medium at out
    // as the one entry.
    fs::remove_all(oddFolder);
    fs::remove_all(temp_.path() / "\xFE medium");

    // An installer from outside the description's folder: refused, unless
    // --sources-from names a folder that holds it.
    Json description = valid();
    // Changed in both packages, since they put their installer at the same path and would
    // otherwise clash there with two contents.
    for (Json& package : description["packages"]) package["installer"]["source"] = "../outside.exe";
    writeFile(source() / "media.json", description.dump());
    const std::string media = (source() / "media.json").string();
    host = {};
    EXPECT_EQ(runKvmedia({"build", media, "--out", out().string() + "/"}, host), 1);
    EXPECT_NE(host.error.find("lies outside the description's folder"), std::string::npos)
        << host.error;
    host = {};
    // The folder given contains both the sources and outside.exe. The path "../outside.exe" is
    // still read from the description's folder; the option widens where it may lead. The trailing
    // slash on the output repeats how a shell completes a folder.
    EXPECT_EQ(runKvmedia({"build", media, "--out", out().string() + "/", "--sources-from",
                          temp_.path().string()},
                         host),
              0)
        << host.error;
    EXPECT_EQ(readFile(out() / "setup" / "setup.exe"), "MZ outside the description's folder");
    EXPECT_EQ(leftBeside(), std::vector<std::string>({"out"}));

    // The medium is there now: --out is a wrong argument, status 2, in JSON too.
    for (const bool json : {false, true}) {
        // The same command as before now meets its own result. This is a wrong argument and not a
        // refused description, hence 2 where the refusals above gave 1.
        host = {};
        std::vector<std::string> arguments{
            "build", media, "--out", out().string(), "--sources-from", temp_.path().string()};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(runKvmedia(arguments, host), 2) << host.error;
        EXPECT_NE((json ? host.out : host.error).find("already exists and is not an empty folder"),
                  std::string::npos)
            << host.out << host.error;
    }
    // Neither of the two refused runs may have touched the medium that was already there.
    EXPECT_EQ(readFile(out() / "setup" / "setup.exe"), "MZ outside the description's folder");
    // check reads what build reads: the refusal's own advice works there too.
    host = {};
    EXPECT_EQ(runKvmedia({"check", media}, host), 1);
    EXPECT_NE(host.error.find("--sources-from"), std::string::npos) << host.error;
    host = {};
    // With the option that the refusal recommends, check accepts the description too, so both
    // commands apply one rule to sources.
    EXPECT_EQ(runKvmedia({"check", media, "--sources-from", temp_.path().string()}, host), 0)
        << host.error;
}

// ---------------------------------------------------------------------------
// The route, the limits, and what ends a run

// The words of `kvmedia COMMAND DESCRIPTION`, with --out for build.
std::vector<std::string> commandLine(const char* command, const fs::path& description,
                                     const fs::path& out, bool json) {
    std::vector<std::string> words{command, description.string()};
    // Comparing with a std::string compares the text; two character pointers would be compared by
    // address. For any command but build the output folder is not used.
    if (command == std::string("build")) words.insert(words.end(), {"--out", out.string()});
    if (json) words.push_back("--json");
    return words;
}

// An atom file of one's own that asks for the current user's credentials.
constexpr char kShellAtom[] =
    "<?xml version=\"1.0\"?>\r\n<kvatom>\r\n"
    "<RequiresCurrentUserCredentials>true</RequiresCurrentUserCredentials>\r\n</kvatom>\r\n";

TEST_F(Descriptions, TheRouteIsWhatTheChecksRunOfTheLauncherFinds) {
    writeFile(source() / "shell.xml", kShellAtom);
    struct Case {
        const char* copied;  // the source of package 0's copied atom
        const char* route;   // of its launcher; the fallback's stay "service"
    };
    // The copied atom is text that kvmedia did not write, so the route cannot be read off the
    // description. It has to come from running the launcher's stages over the file's content.
    for (const Case& c : {Case{"extra.xml", "service"}, Case{"shell.xml", "shell"}}) {
        Json description = valid();
        description["packages"][0]["atoms"][1]["source"] = c.copied;
        writeFile(source() / "media.json", description.dump());
        const fs::path media = source() / "media.json";
        const bool shell = c.route == std::string("shell");
        // Both commands have to report the same, though check writes no medium.
        for (const char* command : {"check", "build"}) {
            RecordingHost host;
            ASSERT_EQ(runKvmedia(commandLine(command, media, out(), true), host), 0)
                << c.copied << host.out << host.error;
            const Json report = Json::parse(host.out);
            ASSERT_EQ(report["launchers"].size(), 3u) << host.out;
            for (const Json& launcher : report["launchers"]) {
                // Package 0's launcher alone reads the changed atom. The fallback's launchers have
                // no atoms and keep the route service, which shows that the finding is kept per
                // launcher.
                const bool own = launcher["name"] == "prefix-17-acme-de.exe";
                EXPECT_EQ(launcher["route"], own ? c.route : "service") << command << host.out;
                EXPECT_EQ(launcher["requiresCurrentUserCredentials"], own && shell)
                    << command << host.out;
            }
            // build refuses a folder that holds files, so the medium has to go before the next
            // run. After check there is nothing to remove.
            fs::remove_all(out());
            host = {};
            ASSERT_EQ(runKvmedia(commandLine(command, media, out(), false), host), 0) << host.error;
            EXPECT_NE(host.out.find("prefix-17-acme-de.exe -> setup\\setup.exe \" /dp acme-demo "
                                    "/locale de ..\\korvalen-17-acme-de\\kvatoms.xml\"\n" +
                                    std::string(shell ? "    route: shell, with the current "
                                                        "user's credentials\n"
                                                      : "    route: service\n")),
                      std::string::npos)
                << command << ": " << host.out;
            fs::remove_all(out());
        }
    }
}

// Each command line a package declares is run through the launcher's stages
// by check and build, and what the installer gets is shown; one whose text
// for the installer would be lost or read otherwise is refused, named.
TEST_F(Descriptions, DeclaredInvocationsAreRunAndOnesThatLoseTheInstallersTextRefused) {
    const std::string plain = " /dp acme-demo /locale de ..\\korvalen-17-acme-de\\kvatoms.xml";
    const std::string quiet =
        " /dp acme-demo /locale de /quiet /norestart ..\\korvalen-17-acme-de\\kvatoms.xml";
    Json description = valid();
    // The empty text stands for a start without arguments, and the second passes text on. That
    // text lands after the launcher's own /locale and before the path of the manifest, as the two
    // expected lines above show.
    description["packages"][0]["invocations"] = {"", "/args /quiet /norestart"};
    const fs::path media = source() / "media.json";
    writeFile(media, description.dump());
    for (const char* command : {"check", "build"}) {
        RecordingHost host;
        ASSERT_EQ(runKvmedia(commandLine(command, media, out(), true), host), 0)
            << command << host.out << host.error;
        const Json launchers = Json::parse(host.out)["launchers"];
        ASSERT_EQ(launchers.size(), 3u);
        EXPECT_EQ(launchers[0]["name"], "prefix-17-acme-de.exe");
        const Json invocations =
            Json::array({{{"commandLine", ""}, {"arguments", plain}},
                         {{"commandLine", "/args /quiet /norestart"}, {"arguments", quiet}}});
        // The report keeps the declared order and gives the arguments the installer gets for each
        // command line. A launcher whose package declares none still has one entry.
        EXPECT_EQ(launchers[0]["invocations"], invocations) << command;
        // The fallback's launchers declare none: started without arguments.
        EXPECT_EQ(launchers[1]["invocations"].size(), 1u);
        fs::remove_all(out());
        host = {};
        ASSERT_EQ(runKvmedia(commandLine(command, media, out(), false), host), 0) << host.error;
        EXPECT_NE(host.out.find("    route: service\n    started with \"/args /quiet /norestart\": "
                                "\"" +
                                quiet + "\"\n"),
                  std::string::npos)
            << command << ": " << host.out;
        fs::remove_all(out());
    }

    // Text for the installer is what follows "/args " in lower case with one space. The launcher's
    // option scan is looser: it also stops at "/ARGS", at a quoted "/args" and at one followed by
    // a tab. In those cases the installer would start without the text and nobody would be told,
    // so the description is refused and the lost words are named.
    const struct {
        const char* invocation;
        const char* said;  // after "packages[0].invocations[1] "
    } refused[] = {
        {"/ARGS /quiet",
         "\"/ARGS /quiet\" holds \"/ARGS \", but the launcher takes pass-through text only after "
         "\"/args \" in lower case, so the installer would not get \"/quiet\": write \"/args \"."},
        {"/Args /quiet /args /norestart",
         "holds \"/Args \", but the launcher takes pass-through text only after \"/args \" in "
         "lower case, so the installer would not get \"/quiet\""},
        {"\"/args\" /quiet",
         "ends the launcher's option scan at \"/args\" (argument 1), but holds no \"/args \" with "
         "one space after it, so the installer would not get \"/quiet\""},
        {"/args\t/quiet", "so the installer would not get \"/quiet\""},
        {"/brand \"x /args y\"", "holds \"/args \" inside another argument"},
        {"/args \"a \"\"b\"\"\"", "holds two double quotes in a row inside quotes"},
    };
    for (const auto& c : refused) {
        // The valid empty command line comes first, so the refusal has to name the index 1 and not
        // merely the package.
        description["packages"][0]["invocations"] = {"", c.invocation};
        writeFile(media, description.dump());
        for (const char* command : {"check", "build"}) {
            RecordingHost host;
            EXPECT_EQ(runKvmedia(commandLine(command, media, out(), false), host), 1)
                << c.invocation;
            EXPECT_NE(host.error.find(": error: packages[0].invocations[1] "), std::string::npos)
                << c.invocation << host.error;
            EXPECT_NE(host.error.find(c.said), std::string::npos) << c.invocation << host.error;
            EXPECT_FALSE(fs::exists(out()));
        }
    }
    // What the stages make of the options before "/args" is held to the
    // description too.
    description["packages"][0]["invocations"] = {"/dp other /args /quiet"};
    writeFile(media, description.dump());
    RecordingHost host;
    // This command line loses nothing, but its own /dp puts "other" in place of the package's
    // acme-demo. The refusal therefore comes from comparing the launch with the description and
    // not from the rules about "/args".
    EXPECT_EQ(runKvmedia(commandLine("check", media, out(), false), host), 1);
    EXPECT_NE(host.error.find("that \"prefix-17-acme-de.exe\" started with \"/dp other /args "
                              "/quiet\" (packages[0].invocations[0]) would start "
                              "\"X:\\setup\\setup.exe\" with \" /dp other /locale de /quiet "),
              std::string::npos)
        << host.error;
}

TEST_F(Descriptions, TheCheckHoldsTheCredentialsToTheWrittenAtomsBothWays) {
    Json description = valid();
    // Without the copied atom, the plan holds no file whose content the description does not
    // settle, so any disagreement found below is one the test made.
    description["packages"][0]["atoms"].erase(1);  // every atom file written by kvmedia
    struct Case {
        bool planned;       // what the plan says of package 0's launcher
        const char* atom;   // the written atom file's text
        const char* found;  // what the check finds
    };
    const Case cases[] = {
        {true, nullptr,
         "that \"prefix-17-acme-de.exe\" would not ask for the current user's "
         "credentials."},
        {false, kShellAtom,
         "that \"prefix-17-acme-de.exe\" would ask for the current user's credentials, which no "
         "atom file of its package asks for."},
    };
    for (const Case& c : cases) {
        PlanResult planned = plan(description);
        ASSERT_TRUE(planned.plan) << planned.refusal;
        // The untouched plan has to pass first; an empty text means that nothing was found. The
        // refusals below then come from the edits.
        ASSERT_EQ(checkMedium(*planned.plan), "");
        for (ExpectedLaunch& launch : planned.plan->launches)
            if (launch.launcherName == u"prefix-17-acme-de.exe")
                launch.credentialsRequired = c.planned;
        // In the first case the plan expects credentials while the file still says false. In the
        // second the file asks for them and the plan does not. Only one side is changed each time,
        // so the comparison has to work in both directions.
        if (c.atom)
            for (MediumFile& file : planned.plan->files)
                if (file.path == u"setup\\core.xml") file.bytes = c.atom;
        EXPECT_EQ(checkMedium(*planned.plan),
                  "the check of the built medium found " + std::string(c.found));
    }
}

TEST_F(Descriptions, RefusesADescriptionBeyondWhatKvmediaReadsWithStatus2) {
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> write;
        int status;
        const char* said;  // a part of what stderr says
    };
    // Writes that many opening brackets and as many closing ones. With 65 the bracket in column 65
    // is one level too deep, which is the position the message gives; with 64 the text is read and
    // refused because it is a list and not an object.
    const auto nested = [](std::size_t levels) {
        return [levels](const fs::path& path) {
            writeFile(path, std::string(levels, '[') + std::string(levels, ']'));
        };
    };
    // Starts a JSON string that does not end and stretches the file to the size with zero bytes,
    // which take hardly any room on disk. At 64 << 20 bytes, which is 67108864, the text is read
    // and found not to be JSON; one byte more is refused for its size, with status 2.
    const auto sized = [](std::uintmax_t size) {
        return [size](const fs::path& path) {
            writeFile(path, "{\"launcher\": \"");
            fs::resize_file(path, size);
        };
    };
    const Case cases[] = {
        {"nested as deep as read", nested(64), 1,
         ":1:1: error: the description must be an object ({...})."},
        {"nested deeper", nested(65), 2,
         ":1:65: error: the description nests objects and lists deeper than 64 levels, where "
         "kvmedia stops reading (a description needs five).\n"},
        {"as large as read", sized(64 << 20), 1, "the description is not JSON"},
        {"larger", sized((64 << 20) + 1), 2, " is larger than 64 MiB, the most kvmedia reads.\n"},
    };
    const fs::path media = source() / "media.json";
    for (const Case& c : cases) {
        c.write(media);
        for (const char* command : {"check", "build"}) {
            RecordingHost host;
            EXPECT_EQ(runKvmedia(commandLine(command, media, out(), false), host), c.status)
                << c.why << ": " << command << ": " << host.error;
            EXPECT_NE(host.error.find(c.said), std::string::npos) << c.why << ": " << host.error;
            // The report's last line is kvmedia's own, and JSON says the same.
            const std::size_t lastLine = host.error.rfind('\n', host.error.size() - 2);
            // The search for the line before starts at the last character but one, so that it
            // skips the final line feed. If there is no other, the message is a single line and is
            // taken from its beginning.
            EXPECT_TRUE(host.error.substr(lastLine == std::string::npos ? 0 : lastLine + 1)
                            .starts_with("kvmedia: refused: "))
                << host.error;
            host = {};
            EXPECT_EQ(runKvmedia(commandLine(command, media, out(), true), host), c.status);
            const Json report = Json::parse(host.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << host.out;
            EXPECT_FALSE(report["refusal"].is_null());
            // Neither command may leave anything, whether the description was read and refused or
            // not read to its end.
            EXPECT_EQ(leftBeside(), std::vector<std::string>{}) << c.why;
        }
    }
}

// A command-line host that asks the run to stop from its `stopAt`-th
// question on.
class StoppingHost final : public CliHost {
public:
    explicit StoppingHost(int stopAt) : stopAt_(stopAt) {}
    bool setModificationTime(const fs::path&, std::int64_t) override { return true; }
    // From the question with the number stopAt on, counted from 0, every answer is yes. This
    // differs from PosixTestHost, which says yes once: here the request stands, as it does after a
    // user has interrupted a program.
    bool interrupted() override { return asked++ >= stopAt_; }
    void writeOut(const std::string& utf8) override { out += utf8; }
    void writeError(const std::string& utf8) override { error += utf8; }
    std::optional<std::string> environment(const char*) override { return std::nullopt; }

    int asked = 0;
    std::string out, error;

private:
    int stopAt_;
};

TEST_F(Descriptions, AStopRequestIsTakenWhileTheDescriptionIsReadAndPlanned) {
    // Long enough for the reader to ask on the way through the text, and
    // refused when planned, so that every question comes before the build's
    // own steps.
    Json description = valid();
    // 300000 characters are more than four stretches of 64 KiB, so the reader asks several times
    // within this one value. The missing source is what finally ends a run that was not stopped,
    // and it does so before any building starts.
    description["$schema"] = std::string(300000, 's');
    description["files"] = Json::parse(R"([{"source": "missing.cab", "path": "x.cab"}])");
    writeFile(source() / "media.json", description.dump());
    const fs::path media = source() / "media.json";
    int stopAt = 0;
    for (;; ++stopAt) {
        ASSERT_LT(stopAt, 1000);
        StoppingHost host(stopAt);
        const int status = runKvmedia(commandLine("build", media, out(), false), host);
        ASSERT_EQ(status, 1);
        ASSERT_EQ(leftBeside(), std::vector<std::string>{}) << "stopped at " << stopAt;
        // The refusal for the missing source means that all questions got the answer no. Status 1
        // is common to both outcomes, so the message is what tells them apart.
        if (host.error.find("missing.cab") != std::string::npos) break;
        EXPECT_EQ(host.error, "kvmedia: refused: the build was interrupted; nothing was left.\n")
            << "stopped at " << stopAt;
    }
    // Asked at each 64 KiB of the text, each object read and each package
    // and file planned.
    EXPECT_GT(stopAt, 10);
}

// A command-line host whose output fails as a program's may at any point.
class FailingHost final : public CliHost {
public:
    explicit FailingHost(std::function<void()> fail) : fail_(std::move(fail)) {}
    bool setModificationTime(const fs::path&, std::int64_t) override { return true; }
    // Throws what the test chose in place of writing. Errors can still be written, since the
    // sentence about the failure has to go somewhere.
    void writeOut(const std::string&) override { fail_(); }
    void writeError(const std::string& utf8) override { error += utf8; }
    std::optional<std::string> environment(const char*) override { return std::nullopt; }

    std::string error;

private:
    std::function<void()> fail_;
};

TEST(KvmediaCli, EndsAnUnforeseenFailureWithTheErrorStatusAndOneSentence) {
    struct Case {
        std::function<void()> fail;
        const char* said;
    };
    // The command --version writes to standard output at once, so the exception rises from inside
    // the host and runKvmedia has to catch it. A failed allocation gets a sentence of its own; any
    // other standard exception is quoted by its text.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "kvmedia: failed: the memory ran out.\n"},
        {[] { throw std::runtime_error("the disk went away"); },
         "kvmedia: failed: the disk went away\n"},
    };
    for (const Case& c : cases) {
        FailingHost host(c.fail);
        // 1 would be a verdict: refused.
        EXPECT_EQ(runKvmedia({"--version"}, host), 2) << c.said;
        EXPECT_EQ(host.error, c.said);
    }
}

}  // namespace
}  // namespace launcher::kvmedia
