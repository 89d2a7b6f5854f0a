#pragma once
// The configuration record of a game that declares none (the C interface):
// the library's own fields, and one field for every other setting of the
// default document, typed by the values the document offers for it (bool,
// 64-bit integer, double or text; a setting with values of no such type,
// or of several, is left out). Built once, before the remote configuration
// is made; values are read by name.
#include <map>
#include <string>

#include "zembralib/core/ConfigBase.h"

namespace zembra::capi {

class DynamicConfig : public ConfigRecord<DynamicConfig, ConfigBase> {
 public:
  static constexpr const char* kTypeName = "DynamicConfig";
  std::map<std::string, ConfigValue> values;

  static const ConfigFieldList& StaticFields();
  // Makes the field table from the default document's text (throws the
  // reader's error for a document that is not one). Before the first record.
  static void DeclareFields(const std::string& defaultDocument);
};

}  // namespace zembra::capi
