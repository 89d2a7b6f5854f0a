#pragma once
// Parses JSON text into an ordered_json in time linear in the number of
// members. nlohmann's own parser inserts every member of an ordered object
// with a linear search for a duplicate, which makes a settings document of a
// few thousand properties, or a sticky file with an entry per property,
// take quadratic time. The result is the same value the library's parser
// gives (member order kept, the last of duplicate names wins in the first
// one's place), and invalid text throws the same nlohmann::json::parse_error.
#include <string_view>

#include "zembralib/remoteconfig/GeneralValue.h"

namespace zembra {

GeneralValue ParseOrderedJson(std::string_view text);

}  // namespace zembra
