#include "kvmedia/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kvmedia/description.h"
#include "kvmedia/description_json.h"
#include "kvmedia/diff.h"
#include "kvmedia/sources.h"
#include "kvmedia/verify.h"
#include "platform/report_text.h"
#include "platform/sha256.h"
#include "platform/utf8.h"
#include "resources/launcher_version.h"

namespace launcher::kvmedia {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kRefused = 1;
// Wrong arguments, a description beyond what kvmedia reads, or a failure it
// did not foresee: never a verdict on the description or the medium.
constexpr int kUsage = 2;
constexpr int kSchemaVersion = 1;

// A path for a report: any name can be shown, one that is not UTF-8 (a POSIX
// file name's bytes) in the escaped form, so that no report fails on it.
std::string pathText(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    return plainForReport(std::u16string(wide.begin(), wide.end()));
#else
    return plainBytesForReport(path.native());
#endif
}

// An argument as a path: on Windows the arguments came as UTF-16; on POSIX
// they are the bytes the file system takes.
fs::path pathFrom(const std::string& argument) {
#ifdef _WIN32
    const std::u16string text = utf16FromUtf8(argument);
    return fs::path(std::wstring(text.begin(), text.end()));
#else
    return fs::path(argument);
#endif
}

std::string dumped(const Json& report) {
    // Every text in it is UTF-8 already; were one not, it would show as
    // U+FFFD rather than end the program.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json nullable(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The way the launcher starts the installer: through the service, or,
// asking for the current user's credentials, through the shell.
const char* routeOf(const ExpectedLaunch& launch) {
    return launch.credentialsRequired ? "shell" : "service";
}

Json launchJson(const ExpectedLaunch& launch) {
    Json invocations = Json::array();
    for (const ExpectedInvocation& invocation : launch.invocations)
        invocations.push_back({{"commandLine", utf8FromUtf16(invocation.commandLine)},
                               {"arguments", utf8FromUtf16(invocation.arguments)}});
    return {{"name", utf8FromUtf16(launch.launcherName)},
            {"packageFolder", utf8FromUtf16(launch.packageFolder)},
            {"installer", utf8FromUtf16(launch.installer)},
            {"arguments", utf8FromUtf16(launch.arguments)},
            {"invocations", std::move(invocations)},
            {"requiresCurrentUserCredentials", launch.credentialsRequired},
            {"route", routeOf(launch)}};
}

// A description read and planned: its plan, or every mistake found in it.
struct Planned {
    fs::path descriptionPath;
    std::optional<MediumPlan> plan;
    std::vector<DescriptionProblem> problems;  // of the description, with their places
    std::size_t problemsNotListed = 0;         // found past the first kListedProblems
    std::string refusal;                       // a refusal that is not about the description
    std::optional<std::int64_t> fileTime;
    bool beyondLimit = false;  // the description is larger or deeper than kvmedia reads
};

enum class DescriptionRead { read, unreadable, tooLarge };

// The description's bytes, at most kLargestDescription of them: a larger
// file is refused by the size of the file opened, before any of it is read,
// and one that grows past it while it is read when it does.
DescriptionRead readDescription(const fs::path& path, std::string& bytes) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return DescriptionRead::unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in) return DescriptionRead::unreadable;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return DescriptionRead::unreadable;
    if (static_cast<std::uintmax_t>(size) > kLargestDescription) return DescriptionRead::tooLarge;
    bytes.reserve(static_cast<std::size_t>(size));
    std::string block(1 << 16, '\0');
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (bytes.size() + got > kLargestDescription) return DescriptionRead::tooLarge;
        bytes.append(block, 0, got);
    }
    if (in.bad()) return DescriptionRead::unreadable;
    return DescriptionRead::read;
}

constexpr char kInterrupted[] = "the build was interrupted; nothing was left.";

Planned planFrom(const std::string& descriptionArgument, const std::string& launcherArgument,
                 const std::string& sourcesArgument, CliHost& host) {
    Planned planned;
    planned.descriptionPath = fs::absolute(pathFrom(descriptionArgument));
    if (const std::optional<std::string> epoch = host.environment("SOURCE_DATE_EPOCH");
        epoch && !epoch->empty()) {
        planned.fileTime = parseEpoch(*epoch, planned.refusal);
        if (!planned.refusal.empty()) return planned;
    }
    std::string text;
    switch (readDescription(planned.descriptionPath, text)) {
        case DescriptionRead::read:
            break;
        case DescriptionRead::unreadable:
            planned.refusal = "the description " + descriptionArgument + " cannot be read.";
            return planned;
        case DescriptionRead::tooLarge:
            planned.refusal = "the description " + descriptionArgument + " is larger than " +
                              std::to_string(kLargestDescription >> 20) +
                              " MiB, the most kvmedia reads.";
            planned.beyondLimit = true;
            return planned;
    }
    const StopRequested stopRequested = [&host] { return host.interrupted(); };
    DescriptionText read = readDescriptionText(text, !launcherArgument.empty(), stopRequested);
    if (read.interrupted) {
        planned.refusal = kInterrupted;
        return planned;
    }
    planned.beyondLimit = read.beyondLimit;
    if (read.json) {
        // A launcher given on the command line stands in for the
        // description's (a signed build, say), from wherever it lies; what
        // is said of it has no place in the text.
        SourceRules rules{planned.descriptionPath.parent_path(), std::nullopt, std::nullopt};
        if (!launcherArgument.empty()) {
            rules.launcher = fs::absolute(pathFrom(launcherArgument));
            read.values.erase("launcher");
        }
        if (!sourcesArgument.empty()) rules.sourcesFrom = fs::absolute(pathFrom(sourcesArgument));
        PlanResult result;
        try {
            // Each refusal is placed and listed (or counted) as it is made.
            result = planMedium(*read.json, rules, stopRequested, [&read](std::string refusal) {
                read.addRefusal(std::move(refusal));
            });
            read.sortProblems();
        } catch (const StopTaken&) {
            planned.refusal = kInterrupted;
            return planned;
        }
        if (read.problems.empty()) planned.plan = std::move(result.plan);
    }
    planned.problems = std::move(read.problems);
    planned.problemsNotListed = read.problemsNotListed;
    return planned;
}

Json problemsJson(const std::vector<DescriptionProblem>& problems) {
    Json list = Json::array();
    for (const DescriptionProblem& problem : problems)
        list.push_back({{"line", problem.at.line == 0 ? Json(nullptr) : Json(problem.at.line)},
                        {"column", problem.at.line == 0 ? Json(nullptr) : Json(problem.at.column)},
                        {"message", problem.message}});
    return list;
}

// The mistakes, one line each in the form editors and build logs read, and
// what kvmedia did about them.
void writeProblems(const std::string& descriptionArgument, const Planned& planned,
                   const char* outcome, bool quiet, CliHost& host) {
    if (planned.problems.empty()) {
        host.writeError("kvmedia: refused: " + planned.refusal + "\n");
        return;
    }
    std::string text;
    for (const DescriptionProblem& problem :
         quiet ? std::vector<DescriptionProblem>() : planned.problems) {
        DescriptionProblem error = problem;
        error.message = "error: " + error.message;
        text += problemLine(descriptionArgument, error) + "\n";
    }
    const std::size_t more = planned.problemsNotListed;
    if (!quiet && more > 0)
        text += descriptionArgument + ": and " + std::to_string(more) + " more problem" +
                (more == 1 ? "" : "s") + ", not listed (kvmedia lists the first " +
                std::to_string(kListedProblems) + ")\n";
    const std::size_t count = planned.problems.size() + more;
    text += "kvmedia: refused: " + descriptionArgument + " has " + std::to_string(count) +
            (count == 1 ? " mistake" : " mistakes") +
            (quiet       ? "; "
             : more == 0 ? " (above); "
                         : " (the first " + std::to_string(planned.problems.size()) + " above); ") +
            outcome + ".\n";
    host.writeError(text);
}

std::string launchLines(const std::vector<ExpectedLaunch>& launches) {
    std::string text;
    for (const ExpectedLaunch& launch : launches) {
        text +=
            "  " + utf8FromUtf16(launch.launcherName) + " -> " + utf8FromUtf16(launch.installer) +
            " " + quotedForReport(launch.arguments) + "\n" +
            (launch.credentialsRequired ? "    route: shell, with the current user's credentials\n"
                                        : "    route: service\n");
        // What the installer gets when the launcher is started with each
        // command line declared.
        for (const ExpectedInvocation& invocation : launch.invocations)
            if (!invocation.commandLine.empty())
                text += "    started with " + quotedForReport(invocation.commandLine) + ": " +
                        quotedForReport(invocation.arguments) + "\n";
    }
    return text;
}

// How often a build on a terminal says how far it is, at most; a build
// shorter than that says nothing.
constexpr std::chrono::milliseconds kProgressInterval{250};

// The build's host, which on a terminal also says how many of the medium's
// files are laid out: on one line of standard error, written over in place,
// and blanked when the build is done.
class ProgressHost final : public MediaHost {
public:
    explicit ProgressHost(CliHost& host) : host_(host), last_(host.now()) {}
    ProgressHost(const ProgressHost&) = delete;
    ProgressHost& operator=(const ProgressHost&) = delete;
    ~ProgressHost() override {
        try {
            finish();
        } catch (...) {
        }
    }

    bool setModificationTime(const fs::path& path, std::int64_t seconds) override {
        return host_.setModificationTime(path, seconds);
    }
    bool interrupted() override { return host_.interrupted(); }
    FolderMove moveFolder(const fs::path& from, const fs::path& to) override {
        return host_.moveFolder(from, to);
    }
    void pause(std::chrono::milliseconds time) override { host_.pause(time); }
    std::string holdersOf(const fs::path& folder) override { return host_.holdersOf(folder); }

    void fileLaidOut(std::size_t done, std::size_t total) override {
        const std::chrono::steady_clock::time_point now = host_.now();
        if (now - last_ < kProgressInterval) return;
        last_ = now;
        const std::string text =
            "kvmedia: copied " + std::to_string(done) + " of " + std::to_string(total) + " files";
        // Spaces over what a longer line before left.
        host_.writeError("\r" + text +
                         std::string(shown_ > text.size() ? shown_ - text.size() : 0, ' '));
        shown_ = std::max(shown_, text.size());
    }

    // Blanks the progress line, so that what follows starts on a clean one.
    void finish() {
        if (shown_ != 0) host_.writeError("\r" + std::string(shown_, ' ') + "\r");
        shown_ = 0;
    }

private:
    CliHost& host_;
    std::chrono::steady_clock::time_point last_;
    std::size_t shown_ = 0;  // the width of the progress line shown
};

int build(const std::string& descriptionArgument, const std::string& outArgument,
          const std::string& launcherArgument, const std::string& sourcesArgument, bool json,
          bool quiet, CliHost& host) {
    const fs::path out = mediumFolder(fs::absolute(pathFrom(outArgument)));
    Planned planned = planFrom(descriptionArgument, launcherArgument, sourcesArgument, host);
    BuildResult result;
    if (planned.plan && !json && !quiet && host.errorIsTerminal()) {
        ProgressHost shown(host);
        result = buildMedium(*planned.plan, out, planned.fileTime, shown);
        shown.finish();
    } else if (planned.plan) {
        result = buildMedium(*planned.plan, out, planned.fileTime, host);
    } else
        result.refusal =
            planned.problems.empty() ? planned.refusal : planned.problems.front().message;

    if (!json)
        for (const std::string& note : result.notes) host.writeError("kvmedia: " + note + "\n");
    if (json) {
        Json report{{"schemaVersion", kSchemaVersion},
                    {"kvmediaVersion", LAUNCHER_VERSION_TEXT},
                    {"command", "build"},
                    {"description", pathText(planned.descriptionPath)},
                    {"out", pathText(out)},
                    {"built", result.built},
                    {"refusal", nullable(result.refusal)},
                    {"problems", problemsJson(planned.problems)},
                    {"problemsNotListed", planned.problemsNotListed},
                    {"launchers", Json::array()},
                    {"files", Json::array()},
                    {"notes", result.notes}};
        for (const ExpectedLaunch& launch : result.launches)
            report["launchers"].push_back(launchJson(launch));
        for (const BuiltFile& file : result.files)
            report["files"].push_back({{"path", file.path}, {"sha256", file.sha256}});
        host.writeOut(dumped(report));
    } else if (result.built) {
        host.writeOut("Built " + pathText(out) + ": " + std::to_string(result.launches.size()) +
                      " launcher" + (result.launches.size() == 1 ? "" : "s") + ", " +
                      std::to_string(result.files.size()) + " files in " + kChecksumFile + "\n" +
                      (quiet ? std::string() : launchLines(result.launches)));
    } else if (planned.plan) {
        host.writeError("kvmedia: refused: " + result.refusal + "\n");
    } else {
        writeProblems(descriptionArgument, planned, "nothing was built", quiet, host);
    }
    if (planned.beyondLimit || result.outRefused) return kUsage;
    return result.built ? 0 : kRefused;
}

// Everything build refuses, and the check of the medium it would build,
// without writing anything.
int check(const std::string& descriptionArgument, const std::string& launcherArgument,
          const std::string& sourcesArgument, bool json, bool quiet, CliHost& host) {
    Planned planned = planFrom(descriptionArgument, launcherArgument, sourcesArgument, host);
    std::string refusal = planned.refusal;
    // The launches as the check's own run of each launcher found them.
    std::vector<ExpectedLaunch> checked;
    if (planned.plan) refusal = checkMedium(*planned.plan, &checked);
    if (!planned.problems.empty()) refusal = planned.problems.front().message;
    const bool passes = planned.plan && refusal.empty();
    if (json) {
        Json report{{"schemaVersion", kSchemaVersion},
                    {"kvmediaVersion", LAUNCHER_VERSION_TEXT},
                    {"command", "check"},
                    {"description", pathText(planned.descriptionPath)},
                    {"passes", passes},
                    {"refusal", nullable(refusal)},
                    {"problems", problemsJson(planned.problems)},
                    {"problemsNotListed", planned.problemsNotListed},
                    {"launchers", Json::array()},
                    {"files", Json::array()}};
        if (passes) {
            for (const ExpectedLaunch& launch : checked)
                report["launchers"].push_back(launchJson(launch));
            for (const MediumFile& file : planned.plan->files)
                report["files"].push_back(slashPath(file.path));
        }
        host.writeOut(dumped(report));
    } else if (passes) {
        const std::size_t launchers = planned.plan->launches.size();
        host.writeOut(
            descriptionArgument + " passes: kvmedia build would make " + std::to_string(launchers) +
            " launcher" + (launchers == 1 ? "" : "s") + " and " +
            std::to_string(planned.plan->files.size()) + " files besides " + kChecksumFile +
            (quiet ? ".\n"
                   : ", and each launcher would start its installer:\n" + launchLines(checked)));
    } else if (planned.plan) {
        host.writeError("kvmedia: refused: " + refusal + "\n");
    } else {
        writeProblems(descriptionArgument, planned, "nothing was written", quiet, host);
    }
    if (planned.beyondLimit) return kUsage;
    return passes ? 0 : kRefused;
}

Json entriesJson(const std::vector<VerifyEntry>& entries, const char* whyKey) {
    Json list = Json::array();
    for (const VerifyEntry& entry : entries)
        list.push_back({{"path", plainBytesForReport(entry.path)}, {whyKey, entry.why}});
    return list;
}

Json pathsJson(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const std::string& path : paths) list.push_back(plainBytesForReport(path));
    return list;
}

int verify(const std::string& directoryArgument, bool json, bool quiet, CliHost& host) {
    const fs::path directory = fs::absolute(pathFrom(directoryArgument));
    const VerifyResult result = verifyMedium(directory);
    if (json) {
        Json report{{"schemaVersion", kSchemaVersion},
                    {"kvmediaVersion", LAUNCHER_VERSION_TEXT},
                    {"command", "verify"},
                    {"medium", pathText(directory)},
                    {"ok", result.ok()},
                    {"problem", nullable(result.problem)},
                    {"matching", result.matching},
                    {"changed", pathsJson(result.changed)},
                    {"missing", pathsJson(result.missing)},
                    {"extra", pathsJson(result.extra)},
                    {"unreadable", entriesJson(result.unreadable, "reason")},
                    {"notRegular", entriesJson(result.notRegular, "kind")}};
        host.writeOut(dumped(report));
    } else if (!result.listRead) {
        host.writeError("kvmedia: " + pathText(directory) + ": " + result.problem + "\n");
    } else {
        std::string text;
        const auto list = [&](const char* label, const std::vector<std::string>& paths) {
            for (const std::string& path : paths)
                text += std::string(label) + plainBytesForReport(path) + "\n";
        };
        if (!quiet) {
            list("changed: ", result.changed);
            list("missing: ", result.missing);
            list("extra:   ", result.extra);
            for (const VerifyEntry& entry : result.unreadable)
                text += "unreadable: " + plainBytesForReport(entry.path) + ": " + entry.why + "\n";
            for (const VerifyEntry& entry : result.notRegular)
                text += "not a file: " + plainBytesForReport(entry.path) + " (" + entry.why + ")\n";
        }
        text += pathText(directory) + ": " + std::to_string(result.matching) + " files match, " +
                std::to_string(result.changed.size()) + " changed, " +
                std::to_string(result.missing.size()) + " missing, " +
                std::to_string(result.extra.size()) + " extra";
        if (!result.unreadable.empty())
            text += ", " + std::to_string(result.unreadable.size()) + " unreadable";
        if (!result.notRegular.empty())
            text += ", " + std::to_string(result.notRegular.size()) + " not regular files";
        host.writeOut(text + "\n");
    }
    if (!result.listRead) return kUsage;
    return result.ok() ? 0 : kRefused;
}

int diff(const std::string& oldArgument, const std::string& newArgument, bool filesOnly, bool json,
         bool quiet, CliHost& host) {
    // A file given is a description, planned as check plans it: the medium
    // it stands for is compared as build would write it.
    std::optional<Planned> planned[2];
    DiffSide sides[2];
    const std::string* arguments[2] = {&oldArgument, &newArgument};
    for (int i = 0; i < 2; ++i) {
        sides[i].folder = pathFrom(*arguments[i]);
        if (entryKind(fs::absolute(sides[i].folder)) != EntryKind::file) continue;
        planned[i] = planFrom(*arguments[i], "", "", host);
        if (!planned[i]->plan) {
            writeProblems(*arguments[i], *planned[i], "nothing was compared", false, host);
            return kUsage;
        }
        sides[i].plan = &*planned[i]->plan;
    }
    MediaDifference difference;
    try {
        difference = diffMedia(sides[0], sides[1], {filesOnly});
    } catch (const DiffReadError& failure) {
        host.writeError(std::string("kvmedia: ") + failure.what() + "\n");
        return kUsage;
    }
    difference.oldMedium = plainBytesForReport(oldArgument);
    difference.newMedium = plainBytesForReport(newArgument);
    host.writeOut(json ? diffJson(difference) : diffText(difference, quiet));
    const bool same = filesOnly ? difference.files.empty() : difference.launchTheSame();
    return same ? 0 : kRefused;
}

// A usage mistake, in one line that says where the help is.
int usage(CliHost& host, const std::string& what, const std::string& helpCommand) {
    host.writeError("kvmedia: " + what + " (" + helpCommand + " --help)\n");
    return kUsage;
}

std::string subcommandNames(const std::vector<CLI::App*>& subcommands) {
    std::string names;
    for (std::size_t i = 0; i < subcommands.size(); ++i)
        names += (i == 0                        ? ""
                  : i + 1 == subcommands.size() ? " and "
                                                : ", ") +
                 subcommands[i]->get_name();
    return names;
}

// A subcommand's help, its usage line naming the program too.
std::string subcommandHelp(CLI::App* subcommand) {
    return subcommand->get_formatter()->make_help(subcommand, "kvmedia " + subcommand->get_name(),
                                                  CLI::AppFormatMode::Normal);
}

int runCommand(const std::vector<std::string>& arguments, CliHost& host) {
    CLI::App app{
        "Builds a medium (launchers, package folders, installers, SHA256SUMS) from one\n"
        "description, verifies a copy of a medium against its SHA256SUMS, and tells what\n"
        "changed between two media.",
        "kvmedia"};
    app.set_version_flag("--version", std::string("kvmedia ") + LAUNCHER_VERSION_TEXT);
    app.allow_extras();
    // One subcommand: a word after it is its own (`help verify`).
    app.require_subcommand(0, 1);
    std::string description, out, launcher, sourcesFrom, medium, helpTopic;
    bool buildJson = false, verifyJson = false, buildQuiet = false, verifyQuiet = false;
    CLI::App* buildCommand = app.add_subcommand(
        "build", "lay out the medium DESCRIPTION stands for in DIR (which must not exist)");
    buildCommand->add_option("DESCRIPTION", description, "the description (JSON)")->required();
    buildCommand->add_option("--out", out, "the medium's folder")->required()->type_name("DIR");
    buildCommand
        ->add_option("--launcher", launcher, "the launcher to copy, instead of the description's")
        ->type_name("FILE");
    buildCommand
        ->add_option("--sources-from", sourcesFrom,
                     "take sources from anywhere below DIR, not only below the description's "
                     "folder")
        ->type_name("DIR");
    buildCommand->add_flag("--json", buildJson, "one JSON document as the report");
    buildCommand->add_flag("-q,--quiet", buildQuiet,
                           "only the verdict (one line) and the exit status");
    buildCommand->footer(descriptionFormatText() +
                         "\n\nWith SOURCE_DATE_EPOCH set, every file and folder gets that time.");
    std::string checked, checkLauncher, checkSourcesFrom;
    bool checkJson = false, checkQuiet = false;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "tell whether build would make the medium DESCRIPTION stands for; writes nothing");
    checkCommand->add_option("DESCRIPTION", checked, "the description (JSON)")->required();
    checkCommand
        ->add_option("--launcher", checkLauncher,
                     "the launcher to copy, instead of the description's")
        ->type_name("FILE");
    checkCommand
        ->add_option("--sources-from", checkSourcesFrom,
                     "take sources from anywhere below DIR, not only below the description's "
                     "folder")
        ->type_name("DIR");
    checkCommand->add_flag("--json", checkJson, "one JSON document as the report");
    checkCommand->add_flag("-q,--quiet", checkQuiet,
                           "only the verdict (one line) and the exit status");
    checkCommand->footer(
        "It reads what build reads, with the same --launcher and --sources-from, and\n"
        "SOURCE_DATE_EPOCH.\n"
        "kvmedia build --help describes the description.");
    CLI::App* verifyCommand = app.add_subcommand("verify", "check a medium against its SHA256SUMS");
    verifyCommand->add_option("DIR", medium, "the medium's folder")->required();
    verifyCommand->add_flag("--json", verifyJson, "one JSON document as the report");
    verifyCommand->add_flag("-q,--quiet", verifyQuiet,
                            "only the verdict (one line) and the exit status");
    std::string diffOld, diffNew;
    bool diffAsJson = false, diffQuiet = false, diffFilesOnly = false;
    CLI::App* diffCommand = app.add_subcommand(
        "diff",
        "tell what changed between the media OLD and NEW, file by file and launcher by "
        "launcher");
    diffCommand->add_option("OLD", diffOld, "the old medium's folder, or its description (JSON)")
        ->required();
    diffCommand->add_option("NEW", diffNew, "the new medium's folder, or its description (JSON)")
        ->required();
    diffCommand->add_flag("--files-only", diffFilesOnly,
                          "compare the files alone; no launcher's run is predicted");
    diffCommand->add_flag("--json", diffAsJson, "one JSON document as the report");
    diffCommand->add_flag("-q,--quiet", diffQuiet,
                          "only the verdict (one line) and the exit status");
    diffCommand->footer(
        "A description given for OLD or NEW is planned as check plans it, and the medium it "
        "stands for compared as build would write it (SHA256SUMS included), without writing "
        "anything.\n"
        "Files are paired by their path as Windows compares names (ignoring letter case by its "
        "upper-case table); a file whose path is gone on one side is paired by its SHA-256 "
        "with a new one as a rename. Each launcher is run through the launcher's own stages on "
        "both sides, as from a drive's root, and its prediction compared: whether it would "
        "launch, the outcome and its code, the route, the installer and the whole command line "
        "it gets, dp, OEM, the credential decision, and the manifest and atom files it reads. "
        "Links and other entries that are not files are named, never followed.\n"
        "Exit status: 0 every launcher launches the same (files may differ; with --files-only: "
        "the files are the same); 1 they differ; 2 wrong arguments, or a medium that cannot be "
        "read.");
    CLI::App* helpCommand = app.add_subcommand("help", "the help of kvmedia or of one subcommand");
    helpCommand->add_option("SUBCOMMAND", helpTopic, "the subcommand");
    // Every subcommand, so that what follows holds for each one added.
    const std::vector<CLI::App*> subcommands = app.get_subcommands([](CLI::App*) { return true; });
    for (CLI::App* subcommand : subcommands) subcommand->allow_extras();
    app.footer(
        "Exit status: 0 built, passes the check, or every file matches; 1 refused or failed, "
        "or files that do not match; 2 wrong arguments (build: an --out that is there already "
        "and not an empty folder, a link, or below a file), a description larger than 64 MiB or "
        "nested deeper than 64 levels, a SHA256SUMS that cannot be read, or a run that could "
        "not finish (its memory ran out, say).\n"
        "kvmedia build --help describes the description, every member and rule.");

    // The subcommand comes first; a word there that names none is named back.
    if (arguments.empty())
        return usage(host, "a subcommand is needed: " + subcommandNames(subcommands), "kvmedia");
    if (!arguments.front().starts_with("-")) {
        bool known = false;
        for (const CLI::App* subcommand : subcommands)
            known = known || subcommand->get_name() == arguments.front();
        if (!known)
            return usage(host,
                         "unknown subcommand \"" + arguments.front() + "\": the subcommands are " +
                             subcommandNames(subcommands),
                         "kvmedia");
    }

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForVersion& version) {
        host.writeOut(std::string(version.what()) + "\n");
        return 0;
    } catch (const CLI::ParseError& failure) {
        // --help: the help of the subcommand it follows, if any.
        if (failure.get_exit_code() == 0) {
            for (CLI::App* subcommand : subcommands)
                if (*subcommand) {
                    host.writeOut(subcommandHelp(subcommand));
                    return 0;
                }
            host.writeOut(app.help());
            return 0;
        }
        std::string helpFor = "kvmedia";
        for (const CLI::App* subcommand : subcommands)
            if (*subcommand) helpFor += " " + subcommand->get_name();
        return usage(host, failure.what(), helpFor);
    }

    std::vector<CLI::App*> commands{&app};
    commands.insert(commands.end(), subcommands.begin(), subcommands.end());
    for (CLI::App* command : commands) {
        const std::vector<std::string> extra = command->remaining();
        if (extra.empty()) continue;
        const std::string where = command == &app ? "kvmedia" : "kvmedia " + command->get_name();
        if (extra.front().starts_with("-"))
            return usage(host, "unknown option \"" + extra.front() + "\" for " + where, where);
        return usage(host, "unexpected argument \"" + extra.front() + "\" for " + where, where);
    }
    if (*helpCommand) {
        if (helpTopic.empty()) {
            // app.help() would give the help of the subcommand chosen: help's.
            host.writeOut(
                app.get_formatter()->make_help(&app, "kvmedia", CLI::AppFormatMode::Normal));
            return 0;
        }
        for (CLI::App* subcommand : subcommands)
            if (subcommand->get_name() == helpTopic) {
                host.writeOut(subcommandHelp(subcommand));
                return 0;
            }
        return usage(host,
                     "unknown subcommand \"" + helpTopic + "\": the subcommands are " +
                         subcommandNames(subcommands),
                     "kvmedia");
    }
    if ((buildJson && buildQuiet) || (checkJson && checkQuiet) || (verifyJson && verifyQuiet) ||
        (diffAsJson && diffQuiet))
        return usage(host, "--quiet and --json do not go together",
                     *buildCommand   ? "kvmedia build"
                     : *checkCommand ? "kvmedia check"
                     : *diffCommand  ? "kvmedia diff"
                                     : "kvmedia verify");
    if (*buildCommand && out.empty())
        return usage(host, "--out is empty: it names the folder the medium is built in",
                     "kvmedia build");
    if (*buildCommand)
        return build(description, out, launcher, sourcesFrom, buildJson, buildQuiet, host);
    if (*checkCommand)
        return check(checked, checkLauncher, checkSourcesFrom, checkJson, checkQuiet, host);
    if (*diffCommand) return diff(diffOld, diffNew, diffFilesOnly, diffAsJson, diffQuiet, host);
    return verify(medium, verifyJson, verifyQuiet, host);
}

}  // namespace

int runKvmedia(const std::vector<std::string>& arguments, CliHost& host) {
    try {
        return runCommand(arguments, host);
    } catch (const Sha256Unavailable& failure) {
        host.writeError(std::string("kvmedia: ") + failure.what() + "\n");
        return kRefused;
    }
    // Whatever else goes wrong on the way ends the program with a sentence
    // and the status that is no verdict, never an abort, so that the staging
    // folder is always removed.
    catch (const std::bad_alloc&) {
        host.writeError("kvmedia: failed: the memory ran out.\n");
        return kUsage;
    } catch (const std::exception& failure) {
        host.writeError(std::string("kvmedia: failed: ") + failure.what() + "\n");
        return kUsage;
    }
}

}  // namespace launcher::kvmedia
