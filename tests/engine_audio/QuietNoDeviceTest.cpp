// A machine whose sound library finds no card: OpenAL Soft and ALSA must not
// print lines of their own to the terminal; the engine's one warning stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/EngineAlias.h"

namespace {
// Before OpenAL starts: only its ALSA backend, on a card that is not there.
const bool kNoCard = [] {
  return setenv("ALSOFT_DRIVERS", "alsa", 1) == 0 && setenv("ALSA_CARD", "97", 1) == 0 &&
         setenv("ALSA_PCM_CARD", "97", 1) == 0;
}();

// Everything written to file descriptor 2 while `body` runs.
template <class Body>
std::string CaptureStderr(Body body) {
  std::fflush(stderr);
  char path[] = "/tmp/brimple-stderr-XXXXXX";
  const int file = ::mkstemp(path);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(path);
  return text.str();
}

TEST(QuietNoDeviceTest, OnlyTheEnginesOwnWarningReachesTheTerminal) {
  ASSERT_TRUE(kNoCard);
  engine::Log::SetLevel(engine::LogLevel::Info);
  const std::string printed = CaptureStderr([] {
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    engine.AddSystem(std::make_unique<engine::AudioSystem>(engine::AudioBackend::Device));
  });
  EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("AL lib"), std::string::npos) << printed;
  EXPECT_EQ(printed, "[warning] Audio: no sound device available; running without sound\n");
}

}  // namespace
