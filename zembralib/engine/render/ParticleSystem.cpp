/*
 * Simulates particles on the CPU: Update ages and moves the live ones, drops the expired, then
 * turns elapsed time into calls to Spawn. Emit reaches the same Spawn directly, so the particle
 * cap holds for both. Random values all come from the system's own generator state, and AlphaOf
 * derives the fade from age alone.
 */
#include "zembralib/engine/render/ParticleSystem.h"

#include <algorithm>
#include <cmath>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/render/RenderRegistry.h"

namespace zembra::engine {

namespace {

// Each system gets a different fixed seed, so runs repeat exactly.
std::uint64_t g_nextSeed = 0x9E3779B97F4A7C15ull;

// Uniform point in the unit ball, by rejection.
template <class Rng>
Vec3 RandomInUnitSphere(Rng&& next) {
  // Points of the enclosing cube that fall outside the ball are redrawn, which keeps the density
  // even.
  for (;;) {
    Vec3 p{next() * 2.0f - 1.0f, next() * 2.0f - 1.0f, next() * 2.0f - 1.0f};
    if (glm::dot(p, p) <= 1.0f) return p;
  }
}

template <class Rng>
Vec3 RandomDirection(Rng&& next) {
  for (;;) {
    Vec3 p = RandomInUnitSphere(next);
    const float len = glm::length(p);
    // Points too close to the centre are redrawn, since dividing by a tiny length gives no
    // reliable direction.
    if (len > 1e-3f) return p / len;
  }
}

}  // namespace

float ParticleSystem::MinMax::Evaluate(float u) const {
  if (mode == TwoConstants) return constantMin + u * (constantMax - constantMin);
  return constant;
}

float ParticleSystem::NextRandom() {
  // xorshift64*: small, fast and good enough for visual noise.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  // Keeps the top 24 bits, which a float holds exactly, so the result can't round up to 1.
  return static_cast<float>((rng_ * 0x2545F4914F6CDD1Dull) >> 40) / static_cast<float>(1ull << 24);
}

std::uint64_t ParticleSystem::NextSeed() {
  const std::uint64_t seed = g_nextSeed;
  g_nextSeed = g_nextSeed * 6364136223846793005ull + 1442695040888963407ull;
  return seed != 0 ? seed : 0x9E3779B97F4A7C15ull;  // xorshift must never start from 0
}

void ParticleSystem::Awake() {
  if (playOnAwake) playing_ = true;
}

void ParticleSystem::OnEnable() { RenderRegistry::Get().particleSystems.Add(this); }
void ParticleSystem::OnDisable() { RenderRegistry::Get().particleSystems.Remove(this); }

void ParticleSystem::Play() { playing_ = true; }

void ParticleSystem::Stop() {
  playing_ = false;
  // Drops the unfinished fraction of a particle, so a later Play starts counting from zero.
  emitAccumulator_ = 0.0f;
}

void ParticleSystem::Clear() { particles_.clear(); }

void ParticleSystem::Emit(int count) {
  for (int i = 0; i < count; ++i) Spawn();
}

float ParticleSystem::uniformScale() const { return transform().lossyScale().x; }

float ParticleSystem::AlphaOf(const Particle& p) const {
  if (p.lifetime <= 0.0f) return 0.0f;
  const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
  // Capped below 1 so the fade-out divisor is never zero. With 0.2, alpha is 0.5 at t = 0.1 and
  // again at t = 0.6.
  const float in = std::clamp(fadeInFraction, 0.0f, 0.99f);
  if (in > 0.0f && t < in) return t / in;
  return (1.0f - t) / (1.0f - in);
}

void ParticleSystem::Spawn() {
  if (static_cast<int>(particles_.size()) >= std::max(maxParticles, 0)) return;
  Vec3 local;
  if (shape == Shape::Box) {
    local = Vec3(NextRandom() - 0.5f, NextRandom() - 0.5f, NextRandom() - 0.5f) * shapeBoxSize;
  } else {
    local = RandomInUnitSphere([this] { return NextRandom(); }) * shapeRadius;
  }
  Particle p;
  p.position = transform().TransformPoint(local);
  // Position and velocity are fixed in world space here, so moving the object later leaves live
  // particles alone. Size is stored unscaled.
  p.velocity = RandomDirection([this] { return NextRandom(); }) * startSpeed.Evaluate(NextRandom()) * uniformScale();
  p.age = 0.0f;
  p.lifetime = std::max(startLifetime.Evaluate(NextRandom()), 0.0f);
  p.size = std::max(startSize.Evaluate(NextRandom()), 0.0f);
  if (p.lifetime > 0.0f) particles_.push_back(p);
}

void ParticleSystem::Update() {
  const float dt = Time::deltaTime();
  if (dt <= 0.0f) return;
  for (Particle& p : particles_) {
    p.age += dt;
    p.position += p.velocity * dt;
  }
  // Runs before emission, so expired particles free room under the cap for new ones.
  std::erase_if(particles_, [](const Particle& p) { return p.age >= p.lifetime; });
  if (playing_ && rateOverTime > 0.0f) {
    emitAccumulator_ += rateOverTime * dt;
    // A long stall emits at most one lifetime's worth, not a burst of everything missed.
    emitAccumulator_ = std::min(emitAccumulator_, static_cast<float>(std::max(maxParticles, 0)));
    // At 10 per second and 0.016 s frames, 0.16 is added each frame; the seventh reaches 1.12,
    // spawns one and carries 0.12. Spawns refused at the cap still use up their share, so no
    // backlog builds.
    while (emitAccumulator_ >= 1.0f) {
      emitAccumulator_ -= 1.0f;
      Spawn();
    }
  }
}

}  // namespace zembra::engine
