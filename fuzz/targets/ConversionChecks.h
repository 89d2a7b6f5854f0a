#pragma once
// The properties of converting one document value into every field type,
// shared by the settings-document and value-conversion targets.
#include "zembralib/remoteconfig/GeneralValue.h"

namespace fuzz {

// Converts `value` into each of the six field types and checks each outcome:
// numbers finite, integers rounded as nearbyint rounds, the float and double
// readings consistent, text forms that read back to the same number, and
// conversions refused only with the library's own errors.
void CheckConversions(const zembra::GeneralValue& value);

}  // namespace fuzz
