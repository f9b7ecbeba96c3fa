#include "inspector/cli.h"

#include <algorithm>

#include "inspector/package_check.h"
#include "inspector/json_text.h"
#include "inspector/report.h"

namespace launcher::inspector {
namespace {

constexpr int kUsageStatus = 2;

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

bool endsWithExe(std::u16string_view name) {
    return name.size() > 4 && equalIgnoringAsciiCase(name.substr(name.size() - 4), u".exe");
}

std::size_t lastSeparator(const WideString& path, const InspectorHost& host) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (host.isSeparator(path[i - 1])) return i - 1;
    return WideString::npos;
}

int usageError(InspectorHost& host, const std::string& message) {
    host.writeError("kvinspect: " + message + "\n" + "Try kvinspect --help.\n");
    return kUsageStatus;
}

}  // namespace

std::optional<InspectorOptions> parseInspectorOptions(const std::vector<WideString>& arguments,
                                                      std::string& error) {
    InspectorOptions options;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const WideString& argument = arguments[i];
        if (argument == u"--") {
            ++i;
            break;
        }
        if (!argument.starts_with(u"--")) break;

        const std::size_t equals = argument.find(u'=');
        const WideString name = argument.substr(0, equals);
        if (name == u"--json" || name == u"--help") {
            if (equals != WideString::npos) {
                error = utf8FromUtf16(name) + " takes no value";
                return std::nullopt;
            }
            (name == u"--json" ? options.json : options.help) = true;
            continue;
        }
        std::optional<WideString>* target = name == u"--launcher"       ? &options.launcher
                                            : name == u"--dir"          ? &options.directory
                                            : name == u"--command-line" ? &options.commandLine
                                                                        : nullptr;
        if (target == nullptr) {
            error = "unknown option " + quotedForReport(name);
            return std::nullopt;
        }
        if (equals != WideString::npos) {
            *target = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            *target = arguments[++i];
        } else {
            error = utf8FromUtf16(name) + " needs a value";
            return std::nullopt;
        }
    }
    options.arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (options.launcher && options.launcher->empty()) {
        error = "--launcher needs a file name";
        return std::nullopt;
    }
    return options;
}

std::string usageText() {
    return R"(Usage: kvinspect [--launcher NAME] [--dir DIRECTORY] [--command-line TEXT] [--json]
                 [--] [ARGUMENT...]

Tells, stage by stage, what the launcher would do for a package and why,
without launching anything.

  --launcher NAME      the launcher's file name, e.g. prefix-17-acme-de.exe; given
                       as a path, it names the launcher's directory too.
                       Default: the only .exe file in the launcher's directory
                       that is not named like this program.
  --dir DIRECTORY      the launcher's directory. Default: this program's directory.
  --command-line TEXT  the raw command line the launcher would get. Default: the
                       launcher's path in double quotes, then each argument after
                       a space, quoted when it is empty or holds a space, a tab
                       or a double quote.
  --json               one JSON document instead of the text report.
  ARGUMENT...          the launcher's arguments. They start at the first argument
                       that does not begin with "--", or after "--".

Exit status: 0 when the launcher would start the installer, 1 when it would
end with 1, 2 when the arguments of this program are wrong.

On Linux, DIRECTORY stands for the launcher's directory: the paths that the
launcher builds are opened with each "\" read as "/"; a name not found as
written is looked up ignoring the case of A to Z; the process-launch service's
registration cannot be checked.
)";
}

LauncherSearch findLauncher(const std::vector<WideString>& fileNames,
                            const WideString& inspectorName) {
    LauncherSearch search;
    for (const WideString& name : fileNames)
        if (endsWithExe(name) && !equalIgnoringAsciiCase(name, inspectorName))
            search.candidates.push_back(name);
    std::sort(search.candidates.begin(), search.candidates.end());
    if (search.candidates.size() == 1) search.name = search.candidates.front();
    return search;
}

int runInspector(const std::vector<WideString>& arguments, InspectorHost& host) {
    std::string error;
    const std::optional<InspectorOptions> options = parseInspectorOptions(arguments, error);
    if (!options) return usageError(host, error);
    if (options->help) {
        host.writeOut(usageText());
        return 0;
    }

    const WideString ownPath = host.ownPath();
    const std::size_t ownSeparator = lastSeparator(ownPath, host);
    const WideString ownDirectory =
        ownSeparator == WideString::npos ? WideString(u".") : ownPath.substr(0, ownSeparator);
    const WideString ownName =
        ownSeparator == WideString::npos ? ownPath : ownPath.substr(ownSeparator + 1);

    WideString givenDirectory = options->directory.value_or(ownDirectory);
    WideString launcherName;
    if (options->launcher) {
        const std::size_t separator = lastSeparator(*options->launcher, host);
        if (separator != WideString::npos) {
            if (options->directory)
                return usageError(host, "give the directory with --dir or in --launcher, not both");
            givenDirectory = separator == 0 ? options->launcher->substr(0, 1)
                                            : options->launcher->substr(0, separator);
            launcherName = options->launcher->substr(separator + 1);
        } else {
            launcherName = *options->launcher;
        }
        if (launcherName.empty()) return usageError(host, "--launcher names no file");
    }

    const std::optional<WideString> directory = host.absoluteDirectory(givenDirectory);
    if (!directory)
        return usageError(host, quotedForReport(givenDirectory) + " is not a directory");
    if (!host.isSeparator(u'\\') && directory->find(u'\\') != WideString::npos)
        return usageError(host, "the directory " + quotedForReport(*directory) +
                                    " holds a backslash, where the launcher would split its path");

    LauncherChoice choice = LauncherChoice::given;
    if (launcherName.empty()) {
        const std::optional<std::vector<WideString>> names = host.fileNames(*directory);
        if (!names) return usageError(host, "cannot list " + quotedForReport(*directory));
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
        launcherName = *search.name;
        choice = LauncherChoice::foundInDirectory;
    }

    InspectionInput input;
    input.launcherDirectory = *directory;
    input.launcherFileName = launcherName;
    input.arguments = options->arguments;
    input.commandLine = options->commandLine;
    input.registryCheck = host.registryCheck();
    const Inspection inspection = inspect(input, host.files());
    host.writeOut(options->json ? jsonReport(inspection, choice) : textReport(inspection, choice));
    return inspectorExitStatus(inspection);
}

}  // namespace launcher::inspector
