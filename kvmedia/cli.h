// kvmedia's command line, shared by the Linux and Windows programs:
//   kvmedia build DESCRIPTION.json --out DIR [--json]
//   kvmedia check DESCRIPTION.json [--json]
//   kvmedia verify DIR [--json]
//   kvmedia diff OLD NEW [--files-only] [--json]
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kvmedia/medium.h"

namespace launcher::kvmedia {

class CliHost : public MediaHost {
public:
    virtual void writeOut(const std::string& utf8) = 0;
    virtual void writeError(const std::string& utf8) = 0;
    // The value of an environment variable; nothing when it is not set.
    virtual std::optional<std::string> environment(const char* name) = 0;
    // Whether standard error is a terminal (a console), where a long build
    // shows how far it is.
    virtual bool errorIsTerminal() { return false; }
    // The time now, by a clock that never goes back.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

// `arguments`: UTF-8, without the program's name. Exit status: 0 built, or
// verified with every file matching; 1 refused, failed, or files that do not
// match; 2 wrong arguments, a description beyond what kvmedia reads, a
// checksum list that cannot be read, or a failure kvmedia did not foresee:
// never a verdict.
int runKvmedia(const std::vector<std::string>& arguments, CliHost& host);

}  // namespace launcher::kvmedia
