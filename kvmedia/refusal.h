// How the planner refuses a description: each rule throws one sentence that
// names the member it is about, and the caller notes it and goes on with the
// next check, so that one run names every mistake it can.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::kvmedia {

struct Refused {
    std::string message;
};

[[noreturn]] inline void refuse(std::string message) { throw Refused{std::move(message)}; }

// Asked now and then during a long reading or planning: whether the user
// asked the program to stop. No function: never.
using StopRequested = std::function<bool()>;

// Thrown past every noted check when the user asked the program to stop.
struct StopTaken {};

inline void stopIfRequested(const StopRequested& stopRequested) {
    if (stopRequested && stopRequested()) throw StopTaken{};
}

// The refusals of a plan as its checks make them: counted, the first one
// kept, and each handed to `take` as it comes when one is given (so that
// their number costs no memory), kept in a list otherwise.
class Refusals {
public:
    using Take = std::function<void(std::string)>;
    explicit Refusals(Take take = {}) : take_(std::move(take)) {}
    void push_back(std::string message) {
        if (count_++ == 0) first_ = message;
        if (take_)
            take_(std::move(message));
        else
            kept_.push_back(std::move(message));
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::string& front() const { return first_; }
    std::vector<std::string> takeKept() { return std::move(kept_); }

private:
    Take take_;
    std::size_t count_ = 0;
    std::string first_;
    std::vector<std::string> kept_;
};

// Runs one check of the plan; its refusal is noted, and the checks after it
// go on, so that one run names every mistake it can.
template <typename Check>
bool noted(Refusals& refusals, Check check) {
    try {
        check();
        return true;
    } catch (const Refused& refused) {
        refusals.push_back(refused.message);
        return false;
    }
}

// Values as messages show them: long ones only by their start and length.
std::string shown(std::u16string_view text);
// A path of the system kvmedia runs on, whatever bytes its names hold.
std::string shownPath(const std::filesystem::path& path);

}  // namespace launcher::kvmedia
