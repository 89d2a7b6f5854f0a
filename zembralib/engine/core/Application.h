#pragma once
// Facts about the running program and the few application-wide controls
// (target frame rate, quit).
#include <cstdint>
#include <filesystem>
#include <string>

namespace zembra::engine {

// Integer codes are part of the telemetry these facts feed: never renumber.
enum class RuntimePlatform { LinuxPlayer = 13 };
enum class ApplicationInstallMode { Unknown = 0, Store = 1, DeveloperBuild = 2, Adhoc = 3, Enterprise = 4, Editor = 5 };
enum class ApplicationSandboxType { Unknown = 0, NotSandboxed = 1, Sandboxed = 2, SandboxBroken = 3 };
enum class ThreadPriority { Low = 0, BelowNormal = 1, Normal = 2, High = 4 };
enum class NetworkReachability { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaLocalAreaNetwork = 2 };
enum class SystemLanguage {
  Afrikaans = 0, Arabic = 1, Basque = 2, Belarusian = 3, Bulgarian = 4, Catalan = 5, Chinese = 6, Czech = 7,
  Danish = 8, Dutch = 9, English = 10, Estonian = 11, Faroese = 12, Finnish = 13, French = 14, German = 15,
  Greek = 16, Hebrew = 17, Hungarian = 18, Icelandic = 19, Indonesian = 20, Italian = 21, Japanese = 22,
  Korean = 23, Latvian = 24, Lithuanian = 25, Norwegian = 26, Polish = 27, Portuguese = 28, Romanian = 29,
  Russian = 30, SerboCroatian = 31, Slovak = 32, Slovenian = 33, Spanish = 34, Swedish = 35, Thai = 36,
  Turkish = 37, Ukrainian = 38, Vietnamese = 39, ChineseSimplified = 40, ChineseTraditional = 41, Unknown = 42
};

// Who the running program is. The game gives it once at start-up, before
// the data folder is set up (Zembralib's settings carry it there). A program
// that gives no name is who its build says (DefaultApplicationIdentity):
// the programs of this source tree are Brimple, a game linking the SDK is
// named after its file. A name given without a prefix gets one made from it.
struct ApplicationIdentity {
  // The application's name as the player sees it ("Brimple"). Its folder
  // name (FolderName) is made from it.
  std::string productName;
  // The game's version text.
  std::string version;
  // The prefix of every environment variable the engine and the library read
  // ("BRIMPLE_" gives BRIMPLE_DATA_DIR).
  std::string envPrefix;
};

// The identity of a program that sets none. Each build links one definition:
// this tree's engine says Brimple (zembralib/engine/core/BrimpleIdentity.cpp); the
// SDK's says the program's file name (zembralib/sdk/ProgramIdentity.cpp).
ApplicationIdentity DefaultApplicationIdentity();

class Application {
 public:
  // Sets the identity (parts left empty take the defaults above). Any
  // thread; meant for the very start, before the data folder and the engine.
  static void SetIdentity(ApplicationIdentity identity);
  // The identity in effect, every part filled in.
  static ApplicationIdentity identity();

  static std::string productName();   // the identity's name ("Brimple")
  static std::string version();       // the identity's version
  // The product name with every space replaced by "-", lower-cased
  // ("brimple"): the name of the data folder and of the installed assets'
  // folder (share/<FolderName>).
  static std::string FolderName();
  // The folder name made from any name, by the same rule ("Hello Zembralib"
  // -> "hello-zembralib").
  static std::string FolderNameOf(std::string name);
  // The environment variable `name` under the identity's prefix
  // (EnvironmentName("DATA_DIR") is "BRIMPLE_DATA_DIR"), and its value:
  // nullptr when it is not set.
  static std::string EnvironmentName(const std::string& name);
  static const char* EnvironmentValue(const std::string& name);
  // The prefix made from a name: letters and digits upper-cased, everything
  // else an underscore, then one more ("Hello Zembralib" -> "HELLO_ZEMBRALIB_").
  static std::string EnvironmentPrefixOf(const std::string& name);
  static std::string platform();      // the platform's name
  static bool isMobilePlatform();     // false on desktop
  static bool isEditor();             // always false: there is no editor
  // Development build: a Debug build, or <prefix>DEVELOPMENT=1 in the environment.
  static bool isDevelopmentBuild();
  static bool isHeadless();
  static bool isFocused();

  // A running engine that has not quit.
  static bool isPlaying();
  // Frames go on while the window is unfocused or minimised: always true.
  static bool runInBackground() { return true; }
  // Headless runs are the batch mode.
  static bool isBatchMode() { return isHeadless(); }
  // The program's GNU build id as lower-case hex (unique per link), "" if it has none.
  static std::string buildGUID();
  // The engine's version: the SDK's (the engine ships with the library).
  static std::string engineVersion();
  // Web players have an address; a desktop program has none: "".
  static std::string absoluteURL() { return ""; }
  // No store installs a desktop build: "".
  static std::string installerName() { return ""; }
  // DeveloperBuild for a development build, else Unknown.
  static ApplicationInstallMode installMode();
  // Sandboxed inside a Flatpak or Snap, else NotSandboxed.
  static ApplicationSandboxType sandboxType();
  static ThreadPriority backgroundLoadingPriority() { return ThreadPriority::Normal; }
  static RuntimePlatform runtimePlatform() { return RuntimePlatform::LinuxPlayer; }
  static bool isConsolePlatform() { return false; }
  // From LC_ALL, LC_MESSAGES or LANG; Unknown for "C", "POSIX" or none.
  static SystemLanguage systemLanguage();
  // A network interface other than loopback is up: ReachableViaLocalAreaNetwork
  // (ReachableViaCarrierDataNetwork when it is a mobile-broadband one).
  static NetworkReachability internetReachability();

  // Frames per second the loop aims at; -1 means the platform default (60).
  static int targetFrameRate();
  static void SetTargetFrameRate(int fps);

  // The persistent data folder (created when set).
  // A copy: other threads (file writes on the pool) read it while it may be set.
  static std::filesystem::path persistentDataPath();
  static void SetPersistentDataPath(const std::filesystem::path& path);
  // Counts the data folder's changes (from 1): what was read from a data
  // folder stays true while this is the same. Cheap, any thread.
  static std::uint64_t persistentDataPathGeneration();

  // Asks the engine to quit at the end of the current frame.
  static void Quit();

  // Opens a web address (http or https only, at most 2048 characters, no
  // blanks or control characters) in the desktop's browser. Anything else,
  // or no engine, is refused with a warning; false when nothing was opened.
  static bool OpenURL(const std::string& url);
};

}  // namespace zembra::engine
