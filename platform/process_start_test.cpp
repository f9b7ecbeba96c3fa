#include "platform/process_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

using Calls = std::vector<std::string>;

// Both sets of calls on one log, so that their order shows.
class ScriptedStart final : public LibraryLoaderCalls, public MessageQueueCalls {
public:
    bool user32Loads = true;
    bool postSucceeds = true;
    Calls calls;

    bool hasSetDefaultDllDirectories() override {
        calls.push_back("hasSetDefaultDllDirectories");
        return true;
    }
    bool setDefaultDllDirectories(std::uint32_t) override {
        calls.push_back("setDefaultDllDirectories");
        return true;
    }
    bool setDllDirectory(const WideString&) override {
        calls.push_back("setDllDirectory");
        return true;
    }
    bool systemDirectory(WideString&) override {
        calls.push_back("systemDirectory");
        return false;
    }
    LibraryModule loadLibraryEx(const WideString&, std::uint32_t) override {
        calls.push_back("loadLibraryEx");
        return LibraryModule::none;
    }

    bool available() override {
        calls.push_back("loadUser32");
        return user32Loads;
    }
    void peekWithoutRemoving() override { calls.push_back("peek"); }
    bool postNullToOwnThread() override {
        calls.push_back("post");
        return postSucceeds;
    }
    void getMessage() override {
        // An empty queue here would block the launcher for good.
        calls.push_back(postSucceeds ? "getMessage" : "getMessage on an empty queue");
    }
};

TEST(ProcessStart, RestrictsTheSearchThenEndsTheFeedbackBeforeAnythingElse) {
    ScriptedStart start;
    startLauncherProcess(start, start);
    EXPECT_EQ(start.calls, (Calls{"hasSetDefaultDllDirectories", "setDefaultDllDirectories",
                                  "loadUser32", "peek", "post", "getMessage"}));
}

TEST(ProcessStart, NeverWaitsForAMessageItDidNotPost) {
    struct Case {
        const char* name;
        bool user32Loads;
        bool postSucceeds;
        Calls calls;
    };
    const Case cases[] = {
        {"USER32 missing", false, true, {"loadUser32"}},
        {"post refused", true, false, {"loadUser32", "peek", "post"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStart start;
        start.user32Loads = c.user32Loads;
        start.postSucceeds = c.postSucceeds;
        endStartupFeedback(start);
        EXPECT_EQ(start.calls, c.calls);
    }
}

}  // namespace
}  // namespace launcher
