/*
 * Fetches the configuration record through the stored remote configuration on each call, and
 * throws at whichever of the two stages is still null.
 */
#include "game/RC.h"

#include "zembralib/engine/core/Errors.h"
#include "game/Zembralib.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"

Config& RC::conf() {
  const auto& remote = Zembralib::RemoteConfig();
  if (!remote) {
    throw engine::NullReferenceError("RC.conf was read before Zembralib.Init stored the remote configuration");
  }
  // This shared_ptr ends with the call, so the returned reference does not own the record.
  const std::shared_ptr<Config> config = remote->GetConfig();
  if (!config) throw engine::NullReferenceError("RC.conf was read before the configuration was resolved");
  // The remote configuration keeps the record alive for the whole run.
  return *config;
}
