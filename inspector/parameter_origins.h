// Where each of a run's parameters got its value: an option, the file name,
// the manifest or the raw command line, told by what the stages reported and
// by how the request changed across the stages that may set it.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "run/launch_request.h"

namespace launcher::inspector {

class ParameterOrigins {
public:
    struct Origin {
        std::string source = "none";  // the JSON "source"
        std::string text = "not set";
        nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    };

    // An option at argv[argumentIndex] set `parameter`.
    void optionTaken(int argumentIndex, Parameter parameter);
    // The manifest's <DPCodeName> line `line` set dp.
    void dpFromManifest(std::size_t line);
    // The pass-through stage or the file-name stage changed `before` into `after`.
    void passThroughFinished(const LaunchRequest& before, const LaunchRequest& after);
    void fileNameFinished(const LaunchRequest& before, const LaunchRequest& after);

    const Origin& of(Parameter parameter) const {
        return origins_[static_cast<std::size_t>(parameter)];
    }
    std::size_t dpLine() const { return dpLine_; }  // 0 unless the manifest set dp
    // Whether dp counts as set: it has an origin or a value.
    bool dpSet(const LaunchRequest& request) const {
        return of(Parameter::dp).source != "none" || !request.dp.empty();
    }

    // Each parameter's line for the text report (value and origin, in
    // columns) and its JSON member, in the order of run/launch_parameters.inc.
    // `manifestRead`: dp may still come from a manifest not read yet.
    void report(const LaunchRequest& request, bool manifestRead, std::vector<std::string>& lines,
                nlohmann::ordered_json& json) const;

private:
    Origin& at(Parameter parameter) { return origins_[static_cast<std::size_t>(parameter)]; }

    std::array<Origin, kParameterCount> origins_;  // by Parameter
    std::size_t dpLine_ = 0;
};

}  // namespace launcher::inspector
