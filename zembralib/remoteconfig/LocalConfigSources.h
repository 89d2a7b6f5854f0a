#pragma once
// Reading the local copies the first record is resolved from: the default
// settings document shipped with the game, and the cached settings and sticky
// values kept in the data folder. The files are the program's own, but a
// torn, hand-edited or outdated file must never keep the game from starting:
// what cannot be used is logged and left out.
#include <optional>

#include "zembralib/core/ConfigBase.h"
#include "zembralib/remoteconfig/ConfigData.h"
#include "zembralib/remoteconfig/ConfigSettings.h"

namespace zembra {

// The game's default settings document (ZembralibSettings' defaultDocument,
// "defaultConfig.json" for Brimple), read from its assets. Throws when it is
// missing ("defaultConfig.json is missing") or unreadable.
ConfigSettings LoadDefaultSettings();

// The cached settings, or none when there is no file. An unreadable file is
// logged ("Failed to load Cached config settings file: ...") and gives none.
std::optional<ConfigSettings> LoadCachedSettings();

// The sticky values, empty when there is no file. An unreadable file is
// logged naming the file and gives none; the end of the remote attempt
// writes good content over it.
StickyValues LoadStickyValues();

// Drops, with a warning, the sticky values of the record's fields that no
// longer convert to the field's type (a field whose type changed in an
// update), so they are drawn again instead of failing the resolution.
void DropUnfitStickyValues(const ConfigType& configType, StickyValues& values);

// Copies every entry of `newer` over `settings` (same name replaces in place,
// new names are added, the others stay) and takes its version.
void MergeSettings(ConfigSettings& settings, const ConfigSettings& newer);

}  // namespace zembra
