#include "app/trace_lines.h"

#include <algorithm>

#include "platform/report_text.h"
#include "resources/launcher_version.h"

namespace launcher {
namespace {

// Lines wait in memory until the run is about to make a call that may block
// or take long, or until this many bytes are waiting.
constexpr std::size_t kLongestPending = 64 * 1024;

std::string stagePrefix(RunStage stage) {
    return joined({"stage ", std::to_string(stageNumber(stage)), " ", stageName(stage), ": "});
}

}  // namespace

void TraceLines::header(const TraceHeader& header) noexcept {
    say([&] {
        return joined(
            {"korvalen launcher " LAUNCHER_VERSION_TEXT ", started ", header.utcTime, " (UTC)"});
    });
    // Values that end their line are written as they are: the end of the
    // line is their only delimiter.
    say([&] { return "own path: " + plainForReport(header.ownPath); });
    say([&] { return "command line: " + plainForReport(header.commandLine); });
    say([&] { return "current directory: " + plainForReport(header.currentDirectory); });
    say([&] { return describeMachine(header.machine); });
}

void TraceLines::flush() noexcept {
    if (!active_ || pending_.empty()) return;
    const TraceWrite result = output_.append(pending_);
    active_ = result == TraceWrite::written;
    if (result == TraceWrite::noTurnInTime || result == TraceWrite::noTurnAtAll)
        stopForWantOfTurn(result);
    pending_.clear();
}

// The last line, written without the turn where the log still takes it: the
// trace stops, why, and what it leaves unwritten.
void TraceLines::stopForWantOfTurn(TraceWrite result) noexcept {
    try {
        const auto lost = std::count(pending_.begin(), pending_.end(), '\n');
        pending_.clear();
        const std::string text =
            joined({"the trace stops here: ",
                    result == TraceWrite::noTurnInTime
                        ? "another process held the log's turn longer than the " +
                              std::to_string(kTraceTurnBudgetMilliseconds) +
                              " ms this run waits for turns in all"
                        : std::string("the log's turn cannot be taken (LockFileEx failed)"),
                    "; ", std::to_string(lost), lost == 1 ? " line" : " lines",
                    " not written; the run goes on untraced"});
        output_.appendLast(lineOf(text, nullptr));
    } catch (...) {
    }
}

// One line: the process, the time, the stage when there is one, the words.
std::string TraceLines::lineOf(const std::string& text, const RunStage* stage) {
    const std::string time = std::to_string(output_.elapsedMilliseconds());
    return joined({"pid ", processId_, " +", time, "ms ",
                   stage != nullptr ? stagePrefix(*stage) : std::string(), text, "\n"});
}

void TraceLines::write(const Wording& words, const RunStage* stage) noexcept {
    if (!active_) return;
    try {
        // A stage with nothing to sum up writes no line.
        const std::string text = words();
        if (text.empty()) return;
        pending_ += lineOf(text, stage);
    } catch (...) {
        active_ = false;
        return;
    }
    if (pending_.size() >= kLongestPending) flush();
}

std::string describeMachine(const MachineFacts& machine) {
    std::string text = "machine: ";
    if (machine.majorVersion == 0) {
        text += "Windows version unknown";
    } else {
        text += joined({"Windows ", std::to_string(machine.majorVersion), ".",
                        std::to_string(machine.minorVersion), " build ",
                        std::to_string(machine.build)});
        if (!machine.servicePack.empty()) {
            text += ' ';
            text += machine.servicePack;
        }
    }
    if (!machine.wow64) {
        text += ", 32-bit or 64-bit unknown";
    } else if (*machine.wow64) {
        text += ", 64-bit Windows (WOW64";
        if (!machine.nativeMachine.empty()) {
            text += ", native ";
            text += machine.nativeMachine;
        }
        text += ')';
    } else {
        text += ", 32-bit Windows";
    }
    text += !machine.elevated   ? ", elevation unknown"
            : *machine.elevated ? ", elevated"
                                : ", not elevated";
    if (!machine.wineVersion.empty()) {
        text += ", running under Wine ";
        text += machine.wineVersion;
    }
    return text;
}

}  // namespace launcher
