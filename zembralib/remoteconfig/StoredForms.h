#pragma once
// The JSON layouts of the two files the remote configuration keeps in the
// data folder: the cached settings ("CachedConfigSettings") and the sticky
// values ("StickyConfigValues"). Reading checks the shape and refuses
// anything else with engine::InvalidDataError naming what is wrong, so a
// torn or hand-edited file is reported instead of half-read.
#include "zembralib/remoteconfig/ConfigData.h"
#include "zembralib/remoteconfig/ConfigSettings.h"
#include "zembralib/remoteconfig/GeneralValue.h"

namespace zembra {

// {"version": text|null, "propSettings": {name: {"experimentName": text,
//  "isSticky": bool, "overrideSticky": bool,
//  "propValueSettings": [{"value": plain|null, "weight": number}, ...]}}}
GeneralValue CachedConfigSettingsToJson(const ConfigSettings& settings);
ConfigSettings CachedConfigSettingsFromJson(const GeneralValue& json);

// {name: {"value": plain|null, "experimentName": text|null}, ...}
GeneralValue StickyValuesToJson(const StickyValues& values);
StickyValues StickyValuesFromJson(const GeneralValue& json);

}  // namespace zembra
