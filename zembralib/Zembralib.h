#pragma once
// Everything a game needs of Zembralib, in one include: the start-up
// settings, the library instance (start, quit with the final flush), the
// configuration record and the remote configuration that fills it, beacons
// and the analytics catalogue, and the engine the library runs on (the loop
// with its headless platform, the data folder, the log).
//
// A game starts it in this order (examples/hello-zembralib is a whole one):
//
//   zembra::ZembralibSettings::Apply(settings);   // name, prefix, paths, endpoints
//   engine::DataFolder::Setup();
//   engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
//   zembra::ZembralibInfra infra("", "", "", "", settings.ConfigurationAddress());
//   auto remote = infra.Init<MyConfig>();
//   engine.Start();
//   ... frames; remote->GetConfig()->my_setting; zembra::ZembraAnalytics::Level_Start(1); ...
//   infra.Quit();                                  // the final flush, then the engine quits
//   engine.Run();
#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/DataFolder.h"
#include "zembralib/ZembralibVersion.h"
#include "zembralib/core/ConfigBase.h"
#include "zembralib/core/Consent.h"
#include "zembralib/core/Pump.h"
#include "zembralib/core/ZembralibInfra.h"
#include "zembralib/core/ZembralibSettings.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/telemetry/BeaconSender.h"
#include "zembralib/telemetry/ZembraAnalytics.h"
