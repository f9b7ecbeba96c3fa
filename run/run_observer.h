// An optional listener to a launcher run: the stages tell it what they did,
// step by step, so that a tool can explain a run without re-deriving any of
// its rules. The launcher itself passes none and stays silent, and no stage
// depends on what an observer does.
//
// The events are listed once, in run/run_events.def. Every event is pure
// virtual here: an observer that must word or keep every fact of a run (the
// record, the trace, kvinspect's reports) derives from RunObserver and is
// told by the compiler about each new event. One that cares about a few
// events only derives from NullRunObserver and says so by that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>

#include "run/installer_command.h"
#include "run/launch_request.h"
#include "run/run_stage.h"

namespace launcher {

enum class OptionScanResult;  // params/command_line_options.h
struct ManifestLineMatch;     // manifest/package_manifest.h

enum class LaunchRoute { service, shell };

class RunObserver {
public:
    virtual ~RunObserver() = default;

#define RUN_OBSERVER_EVENT(name, parameters, arguments) virtual void name parameters = 0;
#define RUN_EVENT RUN_OBSERVER_EVENT
#include "run/run_events.def"
#undef RUN_OBSERVER_EVENT
};

namespace run_observer_detail {
template <typename... Arguments>
void ignored(const Arguments&...) {}
}  // namespace run_observer_detail

// An observer that hears every event and does nothing with it: the base of
// one that cares about a few events only.
class NullRunObserver : public RunObserver {
public:
#define NULL_RUN_OBSERVER_EVENT(name, parameters, arguments) \
    void name parameters override { run_observer_detail::ignored arguments; }
#define RUN_EVENT NULL_RUN_OBSERVER_EVENT
#include "run/run_events.def"
#undef NULL_RUN_OBSERVER_EVENT
};

// Tells each event to every observer it was given, in the order they were
// given, skipping those given as null: the way a run has more than one
// observer. Each is held as its own type, so that the calls to a final one
// need no virtual dispatch: RunObserverFanOut<RunRecord, RunTrace>; one of
// type RunObserver takes any.
template <typename... Observers>
class RunObserverFanOut final : public RunObserver {
public:
    explicit RunObserverFanOut(Observers*... observers) : observers_(observers...) {}

#define RUN_OBSERVER_FAN_OUT_EVENT(name, parameters, arguments)                   \
    void name parameters override {                                               \
        std::apply(                                                               \
            [&](auto*... observer) {                                              \
                ((observer != nullptr ? observer->name arguments : void()), ...); \
            },                                                                    \
            observers_);                                                          \
    }
#define RUN_EVENT RUN_OBSERVER_FAN_OUT_EVENT
#include "run/run_events.def"
#undef RUN_OBSERVER_FAN_OUT_EVENT

private:
    std::tuple<Observers*...> observers_;
};

}  // namespace launcher
