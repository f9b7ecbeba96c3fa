// An optional listener to a launcher run: the stages tell it what they did,
// step by step, so that a tool can explain a run without re-deriving any of
// its rules. The launcher itself passes none and stays silent, and no stage
// depends on what an observer does.
//
// The events are listed once, in run/run_events.def. Every event is pure
// virtual here: an observer that must word or keep every fact of a run
// (kvinspect's text and JSON reports) derives from RunObserver and is told by
// the compiler about each new event. One that cares about a few events only
// derives from NullRunObserver and says so by that. The run's record and the
// trace are told the same way without deriving from either: the fan-out
// holds them by their own types and calls every event on them by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "run/installer_command.h"
#include "run/launch_request.h"
#include "run/run_outcome.h"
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

namespace run_observer_detail {
// An observer that does not derive from RunObserver has each event as a
// method of exactly the list's signature, as an override would.
template <typename Observer>
constexpr bool hearsEveryEvent() {
    if constexpr (!std::is_base_of_v<RunObserver, Observer>) {
#define RUN_OBSERVER_SIGNATURE(name, parameters, arguments)                                \
    static_assert(std::is_same_v<decltype(&Observer::name), void(Observer::*) parameters>, \
                  "a run observer's " #name " has the signature of the list of events");
#define RUN_EVENT RUN_OBSERVER_SIGNATURE
#include "run/run_events.def"
#undef RUN_OBSERVER_SIGNATURE
    }
    return true;
}
}  // namespace run_observer_detail

// The run's end, told where it is decided.
inline void tellRunEnded(RunObserver* observer, Outcome outcome) {
    if (observer != nullptr) observer->runEnded(outcome);
}

// Tells each event to every observer it was given, in the order they were
// given, skipping those given as null: the way a run has more than one
// observer. Each is held as its own type, RunObserverFanOut<RunRecord,
// RunTrace>, and every event of the list is called on it by name: a type
// that lacks one fails to build here, whether or not it derives from
// RunObserver, and one that has no virtual methods needs no table of them
// (one of type RunObserver takes any observer).
template <typename... Observers>
class RunObserverFanOut final : public RunObserver {
    static_assert((run_observer_detail::hearsEveryEvent<Observers>() && ...));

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
