#pragma once
// Zembralib's JSON overloads, for a translation unit that passes JSON or
// records as data: the whole nlohmann-json library (the umbrella header
// Zembralib.h names its types only), a record's member table as a JSON
// object, and the record forms of the beacon and analytics calls.
//
//   #include "zembralib/Zembralib.h"
//   #include "zembralib/Json.h"
//   zembra::ZembraAnalytics::Info("level_won", nlohmann::ordered_json{{"level", 3}});
//   zembra::BeaconSender::Info("shop_opened", myRecordWithMembers);
#include <nlohmann/json.hpp>

#include "zembralib/core/JsonRecords.h"
#include "zembralib/core/TypeExtensions.h"
