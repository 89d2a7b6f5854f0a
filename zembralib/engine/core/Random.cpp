#include "zembralib/engine/core/Random.h"

#include <sys/random.h>

#include <chrono>
#include <mutex>
#include <random>

namespace zembra::engine {
namespace {

// xoshiro256** seeded through splitmix64: fast, small state, good quality.
struct Generator {
  std::uint64_t s[4];

  void Seed(std::uint64_t seed) {
    for (auto& word : s) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return result;
  }
};

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

// 64 bits from the operating system's entropy source.
std::uint64_t EntropySeed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No getrandom (an old kernel, a sandbox): random_device, mixed with the
  // clock in case it is deterministic.
  std::random_device device;
  seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return seed ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Seeded from entropy at first use: every process, and so every fresh
// install's experiment draw, differs unless a seed is set.
Generator& Gen() {
  static Generator g = [] {
    Generator gen;
    gen.Seed(EntropySeed());
    return gen;
  }();
  return g;
}

std::uint64_t NextBits() {
  std::lock_guard lock(Mutex());
  return Gen().Next();
}

}  // namespace

void Random::InitState(std::uint64_t seed) {
  std::lock_guard lock(Mutex());
  Gen().Seed(seed);
}

void Random::InitStateFromEntropy() {
  const std::uint64_t seed = EntropySeed();
  std::lock_guard lock(Mutex());
  Gen().Seed(seed);
}

float Random::value() {
  // 2^24 + 1 equally likely steps so that both 0 and 1 can come out.
  constexpr std::uint64_t kSteps = (1ull << 24) + 1;
  return static_cast<float>(static_cast<double>(NextBits() % kSteps) / static_cast<double>(kSteps - 1));
}

float Random::Range(float min, float max) { return min + (max - min) * value(); }

int Random::Range(int min, int max) {
  if (max <= min) return min;
  const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
  return static_cast<int>(min + static_cast<std::int64_t>(NextBits() % span));
}

}  // namespace zembra::engine
