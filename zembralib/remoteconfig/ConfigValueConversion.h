#pragma once
// Converting a document value to the type of the record field it sets.
#include <string>

#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/GeneralValue.h"

namespace zembra {

// The value as a `type`:
// - integers and floats into each other; a float into an integer rounded to
//   the nearest, ties to even;
// - text into a number (invariant format: "." as decimal separator, optional
//   sign, surrounding spaces allowed) or a bool ("true"/"false", any case);
// - anything into text by its text form (bool as True or False);
// - bool into a number as 1 or 0, a number into a bool as "not zero".
// Text that does not parse is an engine::FormatError, a value outside the
// field's range an engine::InvalidDataError, an empty value an
// engine::NullReferenceError; every message names `fieldName`.
ConfigValue ConvertToFieldType(const GeneralValue& value, ConfigFieldType type, const std::string& fieldName);

}  // namespace zembra
