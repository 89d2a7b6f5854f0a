#pragma once
// The run properties: what the engine knows of the device, its graphics
// device and the application, read afresh on every call, as one JSON object
// with 90 keys in a fixed order (the order the server sees them in):
//   "sys_..."  device and graphics facts (engine::SystemInfo, GraphicsFacts)
//   "app_..."  application facts (engine::Application)
// Value types per key are fixed too: strings, ints, one float
// (sys_batteryLevel), bools, and enumerations as their integer codes.
// Where the desktop has no equivalent, the value is the neutral one the
// folder README lists. Throws when a value cannot be read (no running
// engine, for one); ZembraAnalyticsBase::GetRunProps turns that into "err".
#include <nlohmann/json.hpp>

namespace zembra {

nlohmann::ordered_json CollectRunProps();

}  // namespace zembra
