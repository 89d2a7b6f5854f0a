/*
 * Answers questions about the running program and its surroundings, and hands frame rate, quit and
 * address requests to the engine. The identity and the data path are process-wide values, each
 * behind its own mutex and handed out as copies. Gaps in the identity are filled when it is read,
 * and the folder name and environment variable names are derived from that result. Several queries
 * have a fixed answer when no engine is current, while the frame rate calls and Quit go to
 * Engine::Current() without checking.
 */
#include "zembralib/engine/core/Application.h"

#include <atomic>
#include <elf.h>
#include <link.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "BuildInfo.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

namespace {
std::mutex g_pathMutex;
std::filesystem::path g_dataPath;

std::mutex g_identityMutex;
ApplicationIdentity g_identity;

// The NT_GNU_BUILD_ID note of the main program (the first object
// dl_iterate_phdr reports), as hex.
int FindBuildId(dl_phdr_info* info, size_t, void* out) {
  auto& hex = *static_cast<std::string*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // The segment is read from memory, not from the file: p_vaddr is relative to the load address,
    // so that is added.
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to a multiple of 4, so a length of 5 takes up 8 bytes.
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      const unsigned char* next = desc + ((note->n_descsz + 3) & ~3u);
      // A note reaching past the segment ends the walk through this segment; the outer loop goes
      // on with the next one.
      if (next > end) break;
      // The length 4 counts the terminating null of "GNU".
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char* digits = "0123456789abcdef";
        for (unsigned j = 0; j < note->n_descsz; ++j) {
          hex += digits[desc[j] >> 4];
          hex += digits[desc[j] & 15];
        }
        // A non-zero result stops dl_iterate_phdr, so shared libraries are not visited.
        return 1;
      }
      p = next;
    }
  }
  return 1;  // only the main program counts
}

// "de_DE.UTF-8" -> "de"; "zh_TW" keeps its region for the Chinese variants.
SystemLanguage LanguageOf(std::string locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return SystemLanguage::Unknown;
  for (char& c : locale) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Without a separator the whole string is the language. Lower-casing came first, so "PT_br" also
  // gives "pt".
  const std::string lang = locale.substr(0, locale.find_first_of("_.@"));
  if (lang == "zh") {
    const bool traditional = locale.find("_tw") != std::string::npos || locale.find("_hk") != std::string::npos ||
                             locale.find("_mo") != std::string::npos;
    // Plain "zh" and regions other than the three above count as simplified.
    return traditional ? SystemLanguage::ChineseTraditional : SystemLanguage::ChineseSimplified;
  }
  static const std::pair<std::string_view, SystemLanguage> table[] = {
      {"af", SystemLanguage::Afrikaans},  {"ar", SystemLanguage::Arabic},     {"eu", SystemLanguage::Basque},
      {"be", SystemLanguage::Belarusian}, {"bg", SystemLanguage::Bulgarian},  {"ca", SystemLanguage::Catalan},
      {"cs", SystemLanguage::Czech},      {"da", SystemLanguage::Danish},     {"nl", SystemLanguage::Dutch},
      {"en", SystemLanguage::English},    {"et", SystemLanguage::Estonian},   {"fo", SystemLanguage::Faroese},
      {"fi", SystemLanguage::Finnish},    {"fr", SystemLanguage::French},     {"de", SystemLanguage::German},
      {"el", SystemLanguage::Greek},      {"he", SystemLanguage::Hebrew},     {"hu", SystemLanguage::Hungarian},
      {"is", SystemLanguage::Icelandic},  {"id", SystemLanguage::Indonesian}, {"it", SystemLanguage::Italian},
      {"ja", SystemLanguage::Japanese},   {"ko", SystemLanguage::Korean},     {"lv", SystemLanguage::Latvian},
      {"lt", SystemLanguage::Lithuanian}, {"nb", SystemLanguage::Norwegian},  {"nn", SystemLanguage::Norwegian},
      {"no", SystemLanguage::Norwegian},  {"pl", SystemLanguage::Polish},     {"pt", SystemLanguage::Portuguese},
      {"ro", SystemLanguage::Romanian},   {"ru", SystemLanguage::Russian},    {"sh", SystemLanguage::SerboCroatian},
      {"sr", SystemLanguage::SerboCroatian}, {"hr", SystemLanguage::SerboCroatian}, {"bs", SystemLanguage::SerboCroatian},
      {"sk", SystemLanguage::Slovak},     {"sl", SystemLanguage::Slovenian},  {"es", SystemLanguage::Spanish},
      {"sv", SystemLanguage::Swedish},    {"th", SystemLanguage::Thai},       {"tr", SystemLanguage::Turkish},
      {"uk", SystemLanguage::Ukrainian},  {"vi", SystemLanguage::Vietnamese},
  };
  for (const auto& [code, language] : table)
    if (lang == code) return language;
  return SystemLanguage::Unknown;
}

}  // namespace

void Application::SetIdentity(ApplicationIdentity identity) {
  std::lock_guard lock(g_identityMutex);
  g_identity = std::move(identity);
}

ApplicationIdentity Application::identity() {
  ApplicationIdentity identity;
  {
    std::lock_guard lock(g_identityMutex);
    // Only the copy happens under the lock; the gaps are filled on the local copy after it is
    // released.
    identity = g_identity;
  }
  if (identity.productName.empty()) {
    // No name given: the program is who the build says it is.
    const ApplicationIdentity fallback = DefaultApplicationIdentity();
    // The build's version and prefix fill in only together with its name. An identity that has a
    // name but no version keeps the version empty.
    identity.productName = fallback.productName;
    if (identity.version.empty()) identity.version = fallback.version;
    if (identity.envPrefix.empty()) identity.envPrefix = fallback.envPrefix;
  }
  // Comes last because the prefix is built from the settled name.
  if (identity.envPrefix.empty()) identity.envPrefix = EnvironmentPrefixOf(identity.productName);
  return identity;
}

std::string Application::EnvironmentPrefixOf(const std::string& name) {
  std::string prefix;
  // Works byte by byte: "Star Fox 2" becomes "STAR_FOX_2_" once the closing underscore is added.
  for (const unsigned char c : name) prefix += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  return prefix + "_";
}

std::string Application::productName() { return identity().productName; }
std::string Application::version() { return identity().version; }

std::string Application::FolderName() { return FolderNameOf(productName()); }

std::string Application::FolderNameOf(std::string name) {
  // "My Game" becomes "my-game"; characters other than spaces are just lower-cased.
  for (char& c : name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string Application::EnvironmentName(const std::string& name) { return identity().envPrefix + name; }

// Null when the variable is unset. The pointer belongs to the environment: don't free it, and copy
// the text if it must outlive a change to the environment.
const char* Application::EnvironmentValue(const std::string& name) { return std::getenv(EnvironmentName(name).c_str()); }
std::string Application::platform() { return Engine::HasCurrent() ? Engine::Current().platform().Name() : "Linux"; }
bool Application::isMobilePlatform() { return false; }
bool Application::isEditor() { return false; }

bool Application::isDevelopmentBuild() {
  // A set variable overrides the build type both ways: "1" means yes, and anything else, even an
  // empty value, means no.
  if (const char* env = EnvironmentValue("DEVELOPMENT")) return std::strcmp(env, "1") == 0;
  return std::strcmp(BRIMPLE_BUILD_TYPE, "Debug") == 0;
}

bool Application::isHeadless() { return Engine::HasCurrent() && Engine::Current().platform().IsHeadless(); }
// Unlike isPlaying and isHeadless, this answers true when there is no engine.
bool Application::isFocused() { return !Engine::HasCurrent() || Engine::Current().hasFocus(); }

bool Application::isPlaying() { return Engine::HasCurrent() && !Engine::Current().hasQuit(); }

std::string Application::buildGUID() {
  // Read once and kept, since the program's own note does not change while it runs; the string
  // stays empty if there is none.
  static const std::string id = [] {
    std::string hex;
    dl_iterate_phdr(FindBuildId, &hex);
    return hex;
  }();
  return id;
}

std::string Application::engineVersion() { return ZEMBRALIB_VERSION; }

ApplicationInstallMode Application::installMode() {
  return isDevelopmentBuild() ? ApplicationInstallMode::DeveloperBuild : ApplicationInstallMode::Unknown;
}

ApplicationSandboxType Application::sandboxType() {
  static const ApplicationSandboxType type = [] {
    std::error_code ec;
    // The error_code overload returns false instead of throwing if the file can't be checked. For
    // SNAP, being set is enough, even if empty.
    const bool sandboxed = std::filesystem::exists("/.flatpak-info", ec) || std::getenv("SNAP") != nullptr;
    return sandboxed ? ApplicationSandboxType::Sandboxed : ApplicationSandboxType::NotSandboxed;
  }();
  return type;
}

SystemLanguage Application::systemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // Empty variables are skipped like unset ones, but the first non-empty one decides: LC_ALL=C
    // with LANG=de_DE gives Unknown.
    if (const char* value = std::getenv(name); value && *value) return LanguageOf(value);
  }
  return SystemLanguage::Unknown;
}

NetworkReachability Application::internetReachability() {
  NetworkReachability best = NetworkReachability::NotReachable;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable directory from throwing; the loop then ends
  // with the best result so far.
  for (std::filesystem::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "lo") continue;
    std::ifstream in(it->path() / "operstate");
    std::string state;
    std::getline(in, state);
    // An operstate that can't be read leaves the string empty and is skipped too. "up" describes
    // the link, not whether a remote host answers.
    if (state != "up") continue;
    // Linux names mobile broadband interfaces with "ww". Another link that is up settles the
    // answer at once, while a mobile one is just remembered, because a later entry may still be a
    // local network.
    if (name.rfind("ww", 0) != 0) return NetworkReachability::ReachableViaLocalAreaNetwork;
    best = NetworkReachability::ReachableViaCarrierDataNetwork;
  }
  return best;
}

int Application::targetFrameRate() { return Engine::Current().targetFrameRate; }
void Application::SetTargetFrameRate(int fps) { Engine::Current().targetFrameRate = fps; }

std::filesystem::path Application::persistentDataPath() {
  std::lock_guard lock(g_pathMutex);
  return g_dataPath;
}

namespace {
// Starts at 1, so a caller whose remembered value starts at 0 sees a change on its first look.
std::atomic<std::uint64_t> g_dataPathGeneration{1};
}  // namespace

void Application::SetPersistentDataPath(const std::filesystem::path& path) {
  // Runs before the lock, so disk work doesn't hold up readers. If it throws, the old path and
  // generation stay in place.
  std::filesystem::create_directories(path);
  std::lock_guard lock(g_pathMutex);
  g_dataPath = path;
  // Raised after the path is stored, and even if the path is the same. A reader that fetches the
  // generation first and the path second gets a path at least as new as that generation.
  g_dataPathGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Application::persistentDataPathGeneration() {
  return g_dataPathGeneration.load(std::memory_order_acquire);
}

void Application::Quit() { Engine::Current().RequestQuit(); }

bool Application::OpenURL(const std::string& url) {
  // The address may come from outside (an SDK's callback): it goes to the
  // browser as one argument, and only as a plain web address.
  const bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
  bool plain = url.size() <= 2048;
  // Refuses spaces, tabs, line breaks and other control characters; bytes from 0x80 up pass.
  for (unsigned char c : url) plain = plain && c > 0x20 && c != 0x7f;
  if (!web || !plain) {
    Log::Warning("Not opening the address: only plain http or https addresses are opened");
    return false;
  }
  if (!Engine::HasCurrent()) {
    Log::Warning("Not opening the address: no engine is running");
    return false;
  }
  return Engine::Current().platform().OpenURL(url);
}

}  // namespace zembra::engine
