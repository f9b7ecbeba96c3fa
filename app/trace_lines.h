// The run trace's line writer: it owns the trace's output, makes each line
// ("pid 4242 +15ms stage 5 manifest location: ..."), keeps the lines in memory
// and writes them out together when asked to. Nothing that goes wrong in it
// reaches the run: a write that fails ends the trace, and a line that cannot
// be made ends it too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/trace_output.h"
#include "platform/windows_interface.h"
#include "run/run_stage.h"

namespace launcher {

// A call of some words-making function, without its type: the trace's one
// writing routine takes any of them.
class Wording {
public:
    template <typename Words>
    explicit Wording(Words& words)
        : words_(&words), call_([](void* w) { return (*static_cast<Words*>(w))(); }) {}
    std::string operator()() const { return call_(words_); }

private:
    void* words_;
    std::string (*call_)(void*);
};

class TraceLines {
public:
    TraceLines(TraceOutput& output, std::uint32_t processId)
        : output_(output), processId_(std::to_string(processId)) {}

    // Makes the line that `words` makes, unless an earlier write failed; it
    // waits with the others for the next flush. Words that make nothing make
    // no line.
    template <typename Words>
    void say(Words words) noexcept {
        write(Wording(words), nullptr);
    }

    // The same, the line told as the stage's.
    template <typename Words>
    void sayAt(RunStage stage, Words words) noexcept {
        write(Wording(words), &stage);
    }

    // The trace's first lines: the launcher, its process and the system.
    void header(const TraceHeader& header) noexcept;

    // Writes out every line kept, in one turn. Called before each call that
    // may block or take long, and at the end, so that a run that hangs or is
    // ended there leaves every line up to it.
    void flush() noexcept;

    // The process id behind a process handle the run holds; 0 when unknown.
    std::uint32_t processIdOf(Handle process) { return output_.processIdOf(process); }

private:
    void write(const Wording& words, const RunStage* stage) noexcept;
    std::string lineOf(const std::string& text, const RunStage* stage);
    void stopForWantOfTurn(TraceWrite result) noexcept;

    TraceOutput& output_;
    std::string processId_;
    std::string pending_;  // whole lines not yet written
    bool active_ = true;
};

// The trace's line about the system it runs on ("machine: Windows 10.0 build
// 19045, 64-bit Windows (WOW64, native x64), not elevated").
std::string describeMachine(const MachineFacts& machine);

}  // namespace launcher
