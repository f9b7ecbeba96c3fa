#include "inspector/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "inspector/diagnostics_list.h"
#include "inspector/html_report.h"
#include "inspector/media.h"
#include "inspector/report.h"
#include "inspector/run_explanation.h"
#include "inspector/sarif_report.h"
#include "inspector/trace_check.h"
#include "platform/ascii_case.h"
#include "platform/report_text.h"
#include "platform/utf8.h"

namespace launcher::inspector {
namespace {

// The most launchers --jobs inspects at a time.
constexpr std::size_t kMostJobs = 1024;

const char kUsage[] =
    "Usage: kvinspect [OPTIONS] [--] [LAUNCHER-ARGS...]\n"
    "  or:  kvinspect --media DIR [--pattern GLOB] [--json | -q] [--strict] [--sarif FILE]\n"
    "                 [--html FILE] [--jobs N]\n"
    "  or:  kvinspect --trace-check\n"
    "  or:  kvinspect --list-diagnostics [--json]\n";

const char kFooter[] = R"(LAUNCHER-ARGS are the launcher's arguments. They start at the first
argument that does not begin with "--" (other than -h and -q), or after "--".
Without --command-line, the raw command line is the launcher's path in double
quotes, then each argument after a space, quoted when it is empty or holds a
space, a tab or a double quote.

With --media, every launcher in DIR is inspected as it would run there
without arguments, one row each, followed by the package folders that none of
them resolves to. With --html, the same report is also written to FILE as
one HTML page that needs nothing else: a summary, the table of launchers
(sorted by a click on a column's head, filtered by text), and each warning with
what to do. The launchers are inspected N at a time (--jobs, by default as
many as there are processors); the report is the same whatever N.

Warnings are printed as FILE(LINE): warning CODE: KIND: text, FILE being the
full path of the file the warning is about. --list-diagnostics lists every
code: the run's outcomes (KVL) and the kinds of warning (KVI).

With --sarif, the warnings and, when the launcher would end with 1, the
run's outcome are also written to FILE as a SARIF 2.1.0 log, the files named
relative to the launcher's directory (the base "MEDIUM"); the report is
printed as without it.

Exit status:
  0  the launcher would start the installer (with --media: every launcher
     would); with --strict, there is no warning either
  1  the launcher would end with 1 (with --media: at least one would)
  2  the arguments of this program are wrong, DIR cannot be read, the SARIF
     log or the --html FILE cannot be written, or this program failed (out of
     memory, say)
  3  with --strict: the launcher would start the installer (with --media:
     every one would), but there are warnings (or package folders that no
     launcher resolves to)
With --trace-check: 0 when KORVALEN_LAUNCHER_LOG, as set, would give the
launcher a trace, 1 when not.

On Linux, DIR stands for the launcher's directory: the paths that the
launcher builds are opened with each "\" read as "/"; a name not found as
written is looked up ignoring the case of A to Z; the process-launch service's
registration cannot be checked.)";

// The help's usage lines, and each option with only its value's name: which
// options exclude or need which is told by the descriptions, and by the
// error when the rule is broken.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
        return kUsage;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
        return " " + option->get_type_name();
    }
};

// The inspector's options and where they are kept.
struct Parser {
    CLI::App app{
        "Tells, stage by stage, what the launcher would do for a package and why,\n"
        "without launching anything.",
        "kvinspect"};
    std::string launcher, directory, commandLine, media, pattern, sarif, html;
    std::size_t jobs = 0;
    CLI::Option* jobsOption;
    CLI::Option* launcherOption;
    CLI::Option* directoryOption;
    CLI::Option* commandLineOption;
    CLI::Option* mediaOption;
    CLI::Option* patternOption;
    CLI::Option* sarifOption;
    CLI::Option* htmlOption;
    bool json = false;
    bool quiet = false;
    bool strict = false;
    bool version = false;
    bool traceCheck = false;
    bool listDiagnostics = false;

    Parser() {
        app.formatter(std::make_shared<HelpFormatter>());
        launcherOption = app.add_option("--launcher", launcher,
                                        "the launcher's file name (a path names its directory "
                                        "too); default: the only other .exe in the directory")
                             ->type_name("NAME");
        directoryOption =
            app.add_option("--dir", directory, "the launcher's directory; default: this program's")
                ->type_name("DIR");
        commandLineOption = app.add_option("--command-line", commandLine,
                                           "the raw command line the launcher would get")
                                ->type_name("TEXT");
        mediaOption = app.add_option("--media", media,
                                     "every launcher in DIR (prefix-oid-brand-locale.exe, any "
                                     "letter case) and its package folder; not with --launcher, "
                                     "--dir, --command-line or LAUNCHER-ARGS")
                          ->type_name("DIR")
                          ->excludes(launcherOption, directoryOption, commandLineOption);
        patternOption = app.add_option("--pattern", pattern,
                                       "with --media: the launchers are the files matching GLOB "
                                       "(\"*\" and \"?\", any letter case)")
                            ->type_name("GLOB")
                            ->needs(mediaOption);
        htmlOption = app.add_option("--html", html,
                                    "with --media: also write the report to FILE as one "
                                    "self-contained HTML page")
                         ->type_name("FILE")
                         ->needs(mediaOption);
        jobsOption =
            app.add_option("--jobs", jobs,
                           "with --media: inspect N launchers at a time, 1 to " +
                               std::to_string(kMostJobs) + "; default: the number of processors")
                ->type_name("N")
                ->needs(mediaOption);
        CLI::Option* jsonOption =
            app.add_flag("--json", json, "one JSON document instead of the text report")
                ->disable_flag_override();
        app.add_flag("-q,--quiet", quiet,
                     "print only the verdict, in one line, and give the exit status; not with "
                     "--json")
            ->disable_flag_override()
            ->excludes(jsonOption);
        app.add_flag("--strict", strict,
                     "exit status 3 when the launcher would start the installer but there "
                     "is a warning (with --media: or a package folder that no launcher "
                     "resolves to)")
            ->disable_flag_override();
        app.add_flag("--version", version, "print kvinspect's version and exit")
            ->disable_flag_override();
        CLI::Option* traceCheckOption =
            app.add_flag("--trace-check", traceCheck,
                         "tell whether KORVALEN_LAUNCHER_LOG, as set here, would give a trace, "
                         "and why not")
                ->disable_flag_override();
        sarifOption = app.add_option("--sarif", sarif,
                                     "also write the warnings and the outcome as a SARIF 2.1.0 "
                                     "log to FILE (made or replaced)")
                          ->type_name("FILE")
                          ->excludes(traceCheckOption);
        app.add_flag("--list-diagnostics", listDiagnostics,
                     "list every code the reports give, with its severity, sentence and fix "
                     "(with --json: as one JSON document), and exit")
            ->disable_flag_override()
            ->excludes(launcherOption, directoryOption, commandLineOption, mediaOption, sarifOption,
                       traceCheckOption);
        app.footer(kFooter);
    }
};

// Where the launcher's arguments begin: after "--", or at the first argument
// that does not begin with "--" and is not the value of an option of `app`
// before it.
std::size_t launcherArgumentsStart(const CLI::App& app, const std::vector<WideString>& arguments,
                                   bool& separator) {
    separator = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const WideString& argument = arguments[i];
        if (argument == u"--") {
            separator = true;
            return i;
        }
        if (!argument.starts_with(u"--") && argument != u"-h" && argument != u"-q") return i;
        const CLI::Option* option = app.get_option_no_throw(utf8FromUtf16(argument));
        if (option != nullptr && option->get_items_expected_min() > 0) ++i;
    }
    return arguments.size();
}

bool endsWithExe(std::u16string_view name) {
    return name.size() > 4 && endsWithIgnoringAsciiCase(name, u".exe");
}

std::size_t lastSeparator(const WideString& path, const InspectorHost& host) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (host.isSeparator(path[i - 1])) return i - 1;
    return WideString::npos;
}

// A directory that cannot be listed, and why: no usage error.
int listingError(InspectorHost& host, const WideString& directory) {
    const std::string why = host.listingFailure();
    host.writeError("kvinspect: cannot list " + quotedForReport(directory) +
                    (why.empty() ? "" : ": " + why) + "\n");
    return kStatusUsage;
}

int usageError(InspectorHost& host, const std::string& message) {
    host.writeError("kvinspect: " + message + "\n" + "Try kvinspect --help.\n");
    return kStatusUsage;
}

// `given` made absolute into `directory` as a launcher's directory; 0, or the
// usage status after the error is written.
int launcherDirectory(InspectorHost& host, const WideString& given,
                      std::optional<WideString>& directory) {
    directory = host.absoluteDirectory(given);
    if (!directory) return usageError(host, quotedForReport(given) + " is not a directory");
    if (!host.isSeparator(u'\\') && directory->find(u'\\') != WideString::npos)
        return usageError(host, "the directory " + quotedForReport(*directory) +
                                    " holds a backslash, where the launcher would split its path");
    return 0;
}

char16_t separatorOf(const InspectorHost& host) { return host.isSeparator(u'\\') ? u'\\' : u'/'; }

// Why --strict made the status what it is.
void strictNote(InspectorHost& host, std::size_t warnings, std::size_t orphans) {
    const std::size_t count = warnings + orphans;
    host.writeError("kvinspect: exit status " + std::to_string(kStatusStrictWarnings) +
                    ": --strict and " + std::to_string(count) +
                    (count == 1 ? " warning" : " warnings") +
                    (orphans == 0 ? std::string()
                                  : " (" + std::to_string(orphans) + " of them " +
                                        (orphans == 1 ? "a package folder" : "package folders") +
                                        " that no launcher resolves to)") +
                    "\n");
}

// The SARIF log written to `path`; false, after the error is written, when it
// cannot be.
bool writeSarif(InspectorHost& host, const WideString& path, const std::string& log) {
    std::string why;
    if (host.writeFile(path, log, why)) return true;
    host.writeError("kvinspect: cannot write the SARIF log " + quotedForReport(path) + ": " + why +
                    "\n");
    return false;
}

// The width the media table fits, when standard output is a terminal: the
// COLUMNS variable's when it holds one, else the terminal's own, else 80.
std::optional<std::size_t> terminalWidth(InspectorHost& host) {
    const std::optional<std::size_t> terminal = host.outputTerminalColumns();
    if (!terminal) return std::nullopt;
    if (const std::optional<WideString> columns = host.environmentValue(u"COLUMNS")) {
        std::size_t width = 0;
        bool digits = !columns->empty() && columns->size() <= 5;
        for (const char16_t c : *columns) {
            digits = digits && c >= u'0' && c <= u'9';
            if (digits) width = width * 10 + static_cast<std::size_t>(c - u'0');
        }
        if (digits && width != 0) return width;
    }
    return *terminal != 0 ? *terminal : std::size_t{80};
}

// Every launcher of the media directory, and its package folders.
int runMedia(const InspectorOptions& options, const WideString& ownName, InspectorHost& host) {
    std::optional<WideString> directory;
    if (const int status = launcherDirectory(host, *options.media, directory)) return status;
    const std::optional<std::vector<WideString>> files = host.fileNames(*directory);
    const std::optional<std::vector<WideString>> folders = host.folderNames(*directory);
    if (!files || !folders) return listingError(host, *directory);
    MediaReport media = explainMedia(*directory, mediaLaunchers(*files, options.pattern, ownName),
                                     *folders, host.files(), host.system(), separatorOf(host),
                                     options.jobs.value_or(host.mediaJobs()));
    media.pattern = options.pattern;
    findUnnamedLaunchers(media, *files, *folders, ownName, host.files(), separatorOf(host));
    if (options.html) {
        const std::string why = writeReportFile(*options.html, mediaHtmlReport(media));
        if (!why.empty()) {
            host.writeError("kvinspect: cannot write " + quotedForReport(*options.html) + ": " +
                            why + "\n");
            return kStatusUsage;
        }
    }
    host.writeOut(options.json    ? mediaJsonReport(media)
                  : options.quiet ? mediaVerdictText(media)
                                  : mediaTextReport(media, terminalWidth(host)));
    const int status = mediaExitStatus(media, options.strict);
    if (status != mediaExitStatus(media, false) && !options.quiet)
        strictNote(host, media.warningCount(), media.orphanFolders.size());
    if (options.sarif && !writeSarif(host, *options.sarif, mediaSarifReport(media, status)))
        return kStatusUsage;
    return status;
}

}  // namespace

std::optional<InspectorOptions> parseInspectorOptions(const std::vector<WideString>& arguments,
                                                      std::string& error) {
    Parser parser;
    bool separator = false;
    const std::size_t start = launcherArgumentsStart(parser.app, arguments, separator);
    // CLI11 takes its arguments in reverse order, as bytes that come back
    // unchanged: a Linux name that is not UTF-8 stays that name.
    std::vector<std::string> own;
    for (std::size_t i = start; i > 0; --i) own.push_back(posixBytesFromUtf16(arguments[i - 1]));

    try {
        parser.app.parse(own);
    } catch (const CLI::CallForHelp&) {
        InspectorOptions options;
        options.help = true;
        return options;
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
        return std::nullopt;
    }
    InspectorOptions options;
    const auto given = [](const CLI::Option* option, const std::string& value) {
        return option->count() == 0 ? std::nullopt
                                    : std::optional<WideString>(utf16FromPosixBytes(value));
    };
    options.launcher = given(parser.launcherOption, parser.launcher);
    options.directory = given(parser.directoryOption, parser.directory);
    options.commandLine = given(parser.commandLineOption, parser.commandLine);
    options.media = given(parser.mediaOption, parser.media);
    options.pattern = given(parser.patternOption, parser.pattern);
    options.sarif = given(parser.sarifOption, parser.sarif);
    options.html = given(parser.htmlOption, parser.html);
    if (parser.jobsOption->count() != 0) {
        if (parser.jobs < 1 || parser.jobs > kMostJobs) {
            error = "--jobs takes a number from 1 to " + std::to_string(kMostJobs);
            return std::nullopt;
        }
        options.jobs = parser.jobs;
    }
    options.json = parser.json;
    options.quiet = parser.quiet;
    options.strict = parser.strict;
    options.version = parser.version;
    options.traceCheck = parser.traceCheck;
    options.listDiagnostics = parser.listDiagnostics;
    options.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(start + separator),
                             arguments.end());
    if (options.launcher && options.launcher->empty()) {
        error = "--launcher needs a file name";
        return std::nullopt;
    }
    if (options.sarif && options.sarif->empty()) {
        error = "--sarif needs a file name";
        return std::nullopt;
    }
    if (options.listDiagnostics && !options.arguments.empty()) {
        error = "--list-diagnostics takes no launcher arguments";
        return std::nullopt;
    }
    if (options.media && !options.arguments.empty()) {
        error = "--media runs every launcher without arguments";
        return std::nullopt;
    }
    return options;
}

std::string usageText() { return Parser().app.help(); }

LauncherSearch findLauncher(const std::vector<WideString>& fileNames,
                            const WideString& inspectorName) {
    LauncherSearch search;
    for (const WideString& name : fileNames)
        if (endsWithExe(name) && !isInspectorProgram(name, inspectorName))
            search.candidates.push_back(name);
    std::sort(search.candidates.begin(), search.candidates.end());
    if (search.candidates.size() == 1) search.name = search.candidates.front();
    return search;
}

namespace {

struct ChosenLauncher {
    WideString directory;
    WideString name;
    LauncherChoice choice = LauncherChoice::given;
};

// The launcher to inspect: the one --launcher names (a path, or a file name
// in --dir or kvinspect's own directory), else the one .exe file in that
// directory. 0, or the status of the usage error that there is none.
int chooseLauncher(const InspectorOptions& options, const WideString& ownDirectory,
                   const WideString& ownName, InspectorHost& host, ChosenLauncher& chosen) {
    WideString givenDirectory = options.directory.value_or(ownDirectory);
    WideString launcherName;
    if (options.launcher) {
        const std::size_t separator = lastSeparator(*options.launcher, host);
        if (separator != WideString::npos) {
            if (options.directory)
                return usageError(host, "give the directory with --dir or in --launcher, not both");
            givenDirectory = separator == 0 ? options.launcher->substr(0, 1)
                                            : options.launcher->substr(0, separator);
            launcherName = options.launcher->substr(separator + 1);
        } else {
            launcherName = *options.launcher;
        }
        if (launcherName.empty()) return usageError(host, "--launcher names no file");
    }

    std::optional<WideString> directory;
    if (const int status = launcherDirectory(host, givenDirectory, directory)) return status;
    chosen.directory = *directory;

    if (!launcherName.empty()) {
        chosen.name = launcherName;
        chosen.choice = LauncherChoice::given;
        return 0;
    }
    const std::optional<std::vector<WideString>> names = host.fileNames(*directory);
    if (!names) return listingError(host, *directory);
    const LauncherSearch search = findLauncher(*names, ownName);
    if (!search.name) {
        std::string found;
        for (const WideString& candidate : search.candidates)
            found += (found.empty() ? "" : ", ") + quotedForReport(candidate);
        return usageError(host, (search.candidates.empty()
                                     ? "no .exe file in " + quotedForReport(*directory)
                                     : "several .exe files in " + quotedForReport(*directory) +
                                           " (" + found + ")") +
                                    "; name the launcher with --launcher");
    }
    chosen.name = *search.name;
    chosen.choice = LauncherChoice::foundInDirectory;
    return 0;
}

}  // namespace

int runInspector(const std::vector<WideString>& arguments, InspectorHost& host) {
    std::string error;
    const std::optional<InspectorOptions> options = parseInspectorOptions(arguments, error);
    if (!options) return usageError(host, error);
    if (options->help) {
        host.writeOut(usageText());
        return 0;
    }
    if (options->version) {
        host.writeOut("kvinspect " + inspectorVersion() + "\n");
        return 0;
    }
    if (options->listDiagnostics) {
        host.writeOut(options->json ? diagnosticsJson() : diagnosticsText());
        return 0;
    }
    if (options->traceCheck) return checkTraceVariable(host);

    const WideString ownPath = host.ownPath();
    const std::size_t ownSeparator = lastSeparator(ownPath, host);
    const WideString ownDirectory =
        ownSeparator == WideString::npos ? WideString(u".") : ownPath.substr(0, ownSeparator);
    const WideString ownName =
        ownSeparator == WideString::npos ? ownPath : ownPath.substr(ownSeparator + 1);
    if (options->media) return runMedia(*options, ownName, host);

    ChosenLauncher chosen;
    if (const int status = chooseLauncher(*options, ownDirectory, ownName, host, chosen))
        return status;

    ExplanationInput input;
    input.launcherDirectory = chosen.directory;
    input.launcherFileName = chosen.name;
    input.arguments = options->arguments;
    input.commandLine = options->commandLine;
    input.separator = separatorOf(host);
    input.detail = options->json ? ExplanationDetail::facts : ExplanationDetail::text;
    // The folders beside it, for the hint when its name gives no package.
    const std::optional<std::vector<WideString>> folders = host.folderNames(chosen.directory);
    if (folders) input.folderNames = &*folders;
    const RunExplanation explanation = explainRun(input, host.files(), host.system());
    host.writeOut(options->json    ? jsonReport(explanation, chosen.choice)
                  : options->quiet ? verdictText(explanation)
                                   : textReport(explanation, chosen.choice));
    const int status = inspectorExitStatus(explanation, options->strict);
    if (status != inspectorExitStatus(explanation, false) && !options->quiet)
        strictNote(host, explanation.warningCount(), 0);
    if (options->sarif && !writeSarif(host, *options->sarif, sarifReport(explanation, status)))
        return kStatusUsage;
    return status;
}

namespace {

// Memory held back for the way out of a run that ran out: the JSON library's
// destructors allocate as they unwind, and a failure there would end the
// program without its sentence.
// Threads that run out at once let go of it once.
std::atomic<char*> heldBack = nullptr;

void letGoOfHeldBack() {
    delete[] heldBack.exchange(nullptr);
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

}  // namespace

int guardedRun(const std::function<int()>& run,
               const std::function<void(const std::string&)>& writeError) {
    if (heldBack.load() == nullptr) {
        heldBack = new char[std::size_t{4} << 20];
        std::set_new_handler(letGoOfHeldBack);
    }
    const char* sentence = nullptr;
    std::string detail;
    try {
        return run();
    } catch (const std::bad_alloc&) {
        sentence = "kvinspect: out of memory, so nothing is told of the launcher\n";
    } catch (const std::exception& failure) {
        sentence =
            "kvinspect: an unexpected failure stopped it, so nothing is told of the "
            "launcher: ";
        try {
            detail = std::string(failure.what()) + "\n";
        } catch (...) {
            detail = "\n";
        }
    } catch (...) {
        sentence =
            "kvinspect: an unexpected failure stopped it, so nothing is told of the "
            "launcher\n";
    }
    // What is left to write it with is what the run let go while unwinding.
    try {
        writeError(sentence + detail);
    } catch (...) {
    }
    return kStatusUsage;
}

}  // namespace launcher::inspector
