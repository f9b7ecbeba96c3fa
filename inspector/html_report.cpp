/*
 * Turns a MediaReport into the text of one HTML page and writes report bytes to a file.
 * mediaHtmlReport appends the page to a single string in reading order, and launcherRows and
 * warningRows add their rows to that same string. Names and values from the medium are escaped
 * once, by htmlEscaped or escapedWide, before cell wraps them. The style and the script go out
 * unchanged, since the policy in the head lists their hashes. The script works from the markup, so
 * heads, cells and the sortable class have to stay in step with it.
 */
#include "inspector/html_report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "inspector/report.h"
#include "platform/report_text.h"
#include "platform/utf8.h"

namespace launcher::inspector {

namespace {

// The script and the style are written into the page as they stand here, and
// the page's content security policy names each by its SHA-256 (base64):
// change one and its hash must change with it (a unit test holds them
// together; the browser would refuse it).
const std::string_view kHtmlReportScript = R"js("use strict";
(function () {
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  var each = function (list, f) { Array.prototype.forEach.call(list, f); };
  each(document.querySelectorAll("table.sortable"), function (table) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var texts = rows.map(function (row) { return row.textContent.toLowerCase(); });
    var filter = document.createElement("input");
    var shown = document.createElement("output");
    var bar = document.createElement("p");
    filter.type = "search";
    filter.placeholder = "Filter these rows";
    filter.setAttribute("aria-label", "Filter: " + table.caption.textContent);
    bar.className = "filter";
    bar.append(filter, " ", shown);
    table.before(bar);
    var show = function () {
      var needle = filter.value.trim().toLowerCase();
      var count = 0;
      rows.forEach(function (row, i) {
        var hit = texts[i].indexOf(needle) !== -1;
        row.hidden = !hit;
        count += hit ? 1 : 0;
      });
      shown.textContent = count + " of " + rows.length + " rows";
    };
    filter.addEventListener("input", show);
    show();
    var heads = table.tHead.rows[0].cells;
    each(heads, function (head, column) {
      var button = document.createElement("button");
      button.type = "button";
      button.title = "Sort by this column";
      button.append.apply(button, Array.prototype.slice.call(head.childNodes));
      head.append(button);
      button.addEventListener("click", function () {
        var ascending = head.getAttribute("aria-sort") !== "ascending";
        each(heads, function (other) { other.removeAttribute("aria-sort"); });
        head.setAttribute("aria-sort", ascending ? "ascending" : "descending");
        var keys = rows.map(function (row) { return row.cells[column].textContent; });
        var order = rows.map(function (row, i) { return i; });
        order.sort(function (a, b) {
          var by = collator.compare(keys[a], keys[b]);
          return (ascending ? by : -by) || a - b;
        });
        var sorted = document.createDocumentFragment();
        order.forEach(function (i) { sorted.append(rows[i]); });
        body.append(sorted);
      });
    });
  });
})();
)js";
const std::string_view kHtmlReportScriptHash = "TBe0o5T14VKpnBUB51lgrm8/fpww0lRk1vwze9m/ptE=";

const std::string_view kStyle =
    R"css(body { font: 14px/1.4 system-ui, sans-serif; margin: 1em 2em; color: #111; background: #fff; }
h1 { font-size: 1.4em; }
h2 { font-size: 1.15em; margin-top: 1.6em; }
code { font-family: ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: break-word; }
table { border-collapse: collapse; margin: 0.5em 0; }
caption { text-align: left; font-weight: bold; padding: 0.3em 0; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
thead th { background: #e8e8e8; position: sticky; top: 0; }
th button { font: inherit; font-weight: bold; border: 0; background: none; padding: 0; cursor: pointer; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
th[aria-sort=descending] button::after { content: " \25BC"; }
tr.fails td { background: #fdecea; }
td:first-child code { white-space: pre; }
.none { color: #777; font-style: italic; }
.reason { display: block; }
#warning-list { content-visibility: auto; contain-intrinsic-size: auto 3000px; }
dl.summary { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dl.summary dt { font-weight: bold; }
dl.summary dd { margin: 0; }
p.filter input { font: inherit; min-width: 20em; }
)css";
const std::string_view kStyleHash = "k6/IuKdpoivzL3p/DhcZoP+egsImzBchexDiOGGrqww=";

// plainForReport comes first: it gives the narrow text that htmlEscaped takes and spells out
// control characters, so U+0001 reads {U+0001} in the page.
std::string escapedWide(std::u16string_view text) { return htmlEscaped(plainForReport(text)); }

// A value in monospace as it can be copied; "none" when there is none.
std::string codeOrNone(const std::optional<WideString>& text) {
    if (!text || text->empty()) return "<span class=\"none\">none</span>";
    return "<code>" + escapedWide(*text) + "</code>";
}

// `html` goes in as it stands, so text has to be escaped before it comes here: a raw "<b>" would
// become a tag.
std::string cell(const std::string& html) { return "<td>" + html + "</td>"; }

// The warnings of every launcher by kind, listed and counted alike.
std::map<WarningKind, std::size_t> warningsByKind(const MediaReport& media) {
    // operator[] starts a new kind at zero. The map keeps its keys sorted, so the table of codes
    // goes by WarningKind, whatever order the launchers bring the kinds in.
    std::map<WarningKind, std::size_t> byKind;
    for (const MediaLauncher& launcher : media.launchers)
        for (const StageSection& section : launcher.explanation.sections) {
            // A listed warning adds one, a warningsCounted entry its whole count: one almostTrue,
            // one longPath and missingAtom counted 4 give three entries of 1, 1 and 4.
            for (const Warning& warning : section.warnings) ++byKind[warning.kind];
            for (const auto& [kind, count] : section.warningsCounted) byKind[kind] += count;
        }
    return byKind;
}

std::string outcomeCell(const RunOutcome& outcome) {
    const std::string code =
        "<span class=\"code\">" + std::string(outcomeCode(outcome.code)) + "</span> ";
    if (outcome.wouldLaunch) return code + "would launch (the installer's exit code)";
    // exitStatus() is dereferenced without a check, which relies on it having a value whenever
    // wouldLaunch is false. A run that launches has returned above.
    return code + "exit status " + std::to_string(*outcome.exitStatus()) +
           "<span class=\"reason\">" + htmlEscaped(outcome.reason) + "</span>";
}

// Writes eight cells a row in the order of the heads in mediaHtmlReport. The script sorts by a
// cell's position, so a cell added or moved here needs the same change there.
void launcherRows(const MediaReport& media, std::string& out) {
    for (const MediaLauncher& launcher : media.launchers) {
        const RunExplanation& in = launcher.explanation;
        const RunOutcome& outcome = in.outcome;
        out += outcome.wouldLaunch ? "<tr>" : "<tr class=\"fails\">";
        out += cell("<code>" + escapedWide(launcher.name) + "</code>");
        out += cell(codeOrNone(outcome.packageFolder));
        out += cell(outcome.route ? htmlEscaped(*outcome.route)
                                  : std::string("<span class=\"none\">none</span>"));
        out += cell(codeOrNone(outcome.installerExe));
        out += cell(codeOrNone(outcome.codeName));
        // No command and empty arguments both read "none". Otherwise the arguments keep their own
        // spaces, leading ones too, which the style's pre-wrap leaves visible.
        out += cell(outcome.command ? codeOrNone(outcome.command->arguments)
                                    : std::string("<span class=\"none\">none</span>"));
        out += cell(outcomeCell(outcome));
        out += cell(std::to_string(in.warningCount()));
        out += "</tr>\n";
    }
}

// One warning; `where` is its file's cell.
void warningRow(const std::string& launcher, const std::string& where, std::size_t line,
                WarningKind kind, const std::string& message, std::string& out) {
    // `launcher` and `where` arrive as finished HTML and are not escaped again; `message` is plain
    // text and is escaped here. The seven cells follow the heads of the warnings table.
    const WarningKindInfo info = warningKindInfo(kind);
    out += "<tr>" + cell("<code>" + launcher + "</code>") + cell(where);
    // Zero stands for no line. The empty cell is still written, so that the later columns stay in
    // place.
    out += cell(line == 0 ? std::string() : std::to_string(line));
    out += cell(std::string(info.code));
    out += cell(std::string(info.key));
    out += cell(htmlEscaped(message));
    out += cell(htmlEscaped(info.help));
    out += "</tr>\n";
}

// Within a section the warnings told one by one come first, then the counts. A counted entry makes
// one row whatever its count: four missing atoms are one row, with a message made from the 4.
void warningRows(const MediaReport& media, std::string& out) {
    for (const MediaLauncher& launcher : media.launchers) {
        const RunExplanation& in = launcher.explanation;
        const std::string name = escapedWide(launcher.name);
        for (const StageSection& section : in.sections) {
            // An empty file name means the command line. Otherwise the file's bytes are widened
            // for shown(), and its result is escaped last.
            for (const Warning& warning : section.warnings)
                warningRow(
                    name,
                    warning.file.empty()
                        ? std::string("<span class=\"none\">command line</span>")
                        : "<code>" + escapedWide(in.shown(utf16FromPosixBytes(warning.file))) +
                              "</code>",
                    warning.line, warning.kind, warning.message(), out);
            // Counted by kind over the atom files: no one file.
            for (const auto& [kind, count] : section.warningsCounted)
                warningRow(name, "<span class=\"none\">atom files</span>", 0, kind,
                           countedWarningsText(kind, count), out);
            // Counted past the first of a kind listed about one file.
            for (const auto& [kind, count] : section.warningsPastLimit)
                warningRow(name, "<span class=\"none\">counted</span>", 0, kind,
                           pastLimitWarningsText(kind, count), out);
        }
    }
}

}  // namespace

// One pass over the bytes, so the "&" of a reference just written is not escaped again: "a & b"
// gives "a &amp; b". Bytes of a longer UTF-8 character are 0x80 or above and never equal one of
// the five.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string mediaHtmlReport(const MediaReport& media) {
    std::size_t launching = 0;
    for (const MediaLauncher& launcher : media.launchers)
        launching += launcher.explanation.outcome.wouldLaunch;
    const std::string directory = escapedWide(media.directory);

    std::string out;
    // A starting size only: two launchers reserve 1024 + 2 * 640 = 2304 bytes, and the string
    // grows past that as needed.
    out.reserve(1024 + media.launchers.size() * 640);
    // The charset comes early because browsers look for it in the first 1024 bytes, and the policy
    // comes before the style because a policy in a meta element governs only what follows it.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing is fetched from anywhere, and no script runs but the page's own.
    out +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src 'sha256-" +
        std::string(kHtmlReportScriptHash) + "'; style-src 'sha256-" + std::string(kStyleHash) +
        "'; base-uri 'none'; form-action 'none'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out +=
        "<meta name=\"generator\" content=\"kvinspect " + htmlEscaped(inspectorVersion()) + "\">\n";
    out += "<title>kvinspect: " + directory + "</title>\n";
    // Nothing may come between the tags and kStyle, not even a newline: the browser hashes the
    // element's exact text and drops the style on a mismatch.
    out += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";

    out += "<h1>Medium <code>" + directory + "</code></h1>\n";
    out +=
        "<dl class=\"summary\">\n<dt>Launchers</dt><dd>" +
        (media.pattern ? "the .exe files matching <code>" + escapedWide(*media.pattern) + "</code>"
                       : std::string("the .exe files named prefix-oid-brand-locale.exe")) +
        ": " + std::to_string(media.launchers.size()) + "</dd>\n";
    out += "<dt>Would launch</dt><dd id=\"would-launch\">" + std::to_string(launching) + " of " +
           std::to_string(media.launchers.size()) + "</dd>\n";
    out += "<dt>Warnings</dt><dd id=\"warning-count\">" + std::to_string(media.warningCount()) +
           "</dd>\n";
    out += "<dt>Package folders no launcher resolves to</dt><dd>" +
           std::to_string(media.orphanFolders.size()) + "</dd>\n";
    out += "<dt>Registry check</dt><dd>" +
           std::string(media.registryCheck ? "available" : "not available on this system") +
           "</dd>\n</dl>\n";

    const std::map<WarningKind, std::size_t> byKind = warningsByKind(media);
    out += "<h2>Warnings by code</h2>\n";
    if (byKind.empty()) {
        out += "<p>None.</p>\n";
    } else {
        out +=
            "<table id=\"warning-codes\">\n<thead><tr><th>code</th><th>kind</th>"
            "<th>severity</th><th>count</th><th>what is wrong</th><th>what to do</th></tr>"
            "</thead>\n<tbody>\n";
        for (const auto& [kind, count] : byKind) {
            const WarningKindInfo info = warningKindInfo(kind);
            out += "<tr>" + cell(std::string(info.code)) + cell(std::string(info.key)) +
                   cell(std::string(severityName(info.severity))) + cell(std::to_string(count)) +
                   cell(htmlEscaped(info.summary)) + cell(htmlEscaped(info.help)) + "</tr>\n";
        }
        out += "</tbody>\n</table>\n";
    }

    // The script reads the caption, the head row and the first body of a sortable table without
    // checking for them, so a table with this class needs all three; a missing caption would stop
    // the script there.
    out +=
        "<h2>Launchers</h2>\n<table id=\"launchers\" class=\"sortable\">\n"
        "<caption>Each launcher as it would run here without arguments</caption>\n"
        "<thead><tr><th>launcher</th><th>package folder</th><th>route</th><th>installer</th>"
        "<th>code name</th><th>arguments</th><th>outcome</th><th>warnings</th></tr></thead>\n"
        "<tbody>\n";
    // The order of media.launchers also settles ties when a column is sorted: for equal cells the
    // script compares the rows' first positions.
    launcherRows(media, out);
    out += "</tbody>\n</table>\n";
    if (media.launchers.empty()) out += "<p>No launcher.</p>\n";

    // Below the launchers: laid out once it is scrolled near, which keeps
    // the first view of a page with thousands of warnings quick.
    out += "<section id=\"warning-list\">\n<h2>Warnings</h2>\n";
    if (byKind.empty()) {
        out += "<p>None.</p>\n";
    } else {
        out +=
            "<table id=\"warnings\" class=\"sortable\">\n<caption>Every warning, with what "
            "to do</caption>\n<thead><tr><th>launcher</th><th>file</th><th>line</th>"
            "<th>code</th><th>kind</th><th>warning</th><th>what to do</th></tr></thead>\n"
            "<tbody>\n";
        warningRows(media, out);
        out += "</tbody>\n</table>\n";
    }
    out += "</section>\n";

    out += "<h2>Package folders that no launcher here resolves to</h2>\n";
    if (media.orphanFolders.empty()) {
        out += "<p>None.</p>\n";
    } else {
        out += "<ul id=\"orphan-folders\">\n";
        for (const WideString& folder : media.orphanFolders)
            out += "<li><code>" + escapedWide(folder) + "</code></li>\n";
        out += "</ul>\n";
    }
    // Last in the body, since the script runs as soon as it is parsed and finds just the tables
    // before it. Its text must not contain a closing script tag, which would end the element
    // early.
    out += "<script>" + std::string(kHtmlReportScript) + "</script>\n</body>\n</html>\n";
    return out;
}

std::string writeReportFile(const WideString& path, const std::string& bytes) {
    // Binary mode keeps newlines as given. Opening empties an existing file, so a later failure
    // can leave it short or empty with the old text gone. With the first argument alone this line
    // would declare a function.
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!file) return std::strerror(errno);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so a full disk may show only now. The stream also
    // remembers a failed write(), so the one check below covers both.
    file.close();
    if (!file) return std::strerror(errno);
    return {};
}

}  // namespace launcher::inspector
