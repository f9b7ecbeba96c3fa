// Reading the members of a description's document for the planner: each
// member as the value it must be, or a refusal naming it ("packages[0].oem
// must be true or false.").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/wide_string.h"

namespace launcher::kvmedia {

// The name of member `name` of the object at `field` ("" for the top).
std::string child(const std::string& field, std::string_view name);
// The name of element `index` of the list at `field`.
std::string indexed(const std::string& field, std::size_t index);

// Member `name` of the object at `field`; refused when it is missing.
const nlohmann::json& member(const nlohmann::json& object, const std::string& field,
                             const char* name);
// The string at `field`.
WideString text(const nlohmann::json& value, const std::string& field);
// The string member `name`, which must be there.
WideString textMember(const nlohmann::json& object, const std::string& field, const char* name);
// The true-or-false member `name`; false when it is not there.
bool flag(const nlohmann::json& object, const std::string& field, const char* name);
// Refuses the object at `field` unless it is one and holds only `names`.
void knownMembers(const nlohmann::json& object, const std::string& field,
                  std::initializer_list<const char*> names);
// The list at `field`.
const nlohmann::json& list(const nlohmann::json& value, const std::string& field);

}  // namespace launcher::kvmedia
