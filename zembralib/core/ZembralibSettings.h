#pragma once
// What makes a game its own application to the library: its name, version
// and environment-variable prefix (given on to the engine's application
// identity, so the data folder, the installed assets' folder and every
// variable read are the game's own), where its settings document lives on
// the configuration endpoint, the default document it ships, and the three
// endpoints. A second game on the same machine therefore never shares
// Brimple's device id, counters, sticky values or telemetry outbox.
//
// The game applies its settings once at the very start, before the data
// folder is set up and before it makes the library's instance:
//
//   zembra::ZembralibSettings settings;
//   settings.name = "Hello Zembralib";            // data folder hello-zembralib
//   settings.version = "1.0.0";
//   settings.envPrefix = "HELLO_ZEMBRALIB_";      // HELLO_ZEMBRALIB_DATA_DIR, ...
//   settings.configPath = "/hello-zembralib/config.json";
//   settings.defaultDocument = "helloDefaults.json";
//   settings.loggingEndpoint = "https://telemetry.example.com";
//   zembra::ZembralibSettings::Apply(settings);
//   engine::DataFolder::Setup();
//   ...
//   zembra::ZembralibInfra infra("", "", "", "", settings.ConfigurationAddress());
#include <string>

namespace zembra {

struct ZembralibSettings {
  // The application's name as players see it ("Brimple"). The data folder and
  // the installed assets' folder are named after it, lower-cased with "-"
  // for each space ("brimple"), and so is the telemetry's default System.
  // Empty: the build's answer (a game on the SDK: its program's file name).
  std::string name;
  // The game's version ("0.1.0"): Ver in the telemetry and in the
  // configuration request.
  std::string version;
  // The prefix of the environment variables the library and the engine read
  // ("BRIMPLE_" gives BRIMPLE_DATA_DIR). Empty: made from the name
  // ("HELLO_ZEMBRALIB_").
  std::string envPrefix;
  // The path of the settings document on the configuration endpoint
  // ("/brimple/config.json"). Empty: "/<folder name>/config.json".
  std::string configPath;
  // The shipped default settings document: the name of a file in the game's
  // assets folder (engine::TextAssets).
  std::string defaultDocument = "defaultConfig.json";
  // The default settings document's text itself; when set, it is used in
  // place of the file (a game that ships no assets folder: the C interface).
  std::string defaultDocumentText;
  // The endpoints, as base addresses ("https://config.example.com"); an empty
  // one turns that service off (the record then comes from the local
  // documents, beacons are only logged, the country is "XX").
  std::string configEndpoint;
  std::string loggingEndpoint;
  std::string geoEndpoint;
  // The studio that owns the game: owner_company on every beacon.
  std::string ownerCompany = "zembra";
  // A file of CA certificates (PEM) that https endpoints are verified
  // against in place of the system's store; empty: the system's store.
  std::string caFile;
  // The player's consent before they chose (zembra::SetConsent stores their
  // choice, which wins from then on). True: the library records and sends
  // from the first run, as Brimple's players agreed to on install; a game
  // that must ask first sets false, and nothing is recorded, stored or sent
  // until the player grants it.
  bool consentGrantedByDefault = true;

  // The addresses the library calls: the endpoint with the configuration
  // path, "/p1" or "/" appended (trailing slashes dropped first), or the
  // endpoint as it is when it already ends with that path; empty when the
  // endpoint is.
  std::string ConfigurationAddress() const;
  std::string LoggingAddress() const;
  std::string GeoAddress() const;

  // Puts the settings in effect: the engine's application identity, the
  // default document, libcurl started (before any of the library's threads),
  // the CA file, the logging and country-lookup addresses. Applying again before the
  // library's instance is made replaces them whole. Any thread.
  static void Apply(const ZembralibSettings& settings);
  // The settings last applied (a default record's before the first Apply).
  static ZembralibSettings Current();
};

}  // namespace zembra
