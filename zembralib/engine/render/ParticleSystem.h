#pragma once
// A simple particle emitter simulated in world space. While playing it emits
// `rateOverTime` particles per second (game time) from a sphere or a box
// around its transform (the shape is scaled and turned with the transform).
// Each particle lives `startLifetime` seconds, moves at `startSpeed` in a
// random direction, and is drawn as a camera-facing billboard of `startSize`
// times the object's uniform scale (the transform's lossy scale x, read every
// frame). Its alpha fades in over the first `fadeInFraction` of its life and
// out over the rest. It works headless too: the simulation runs in Update,
// only the drawing needs a renderer. Particles draw their random values from
// a generator of their own, so effects never change the game's Random sequence.
#include <cstdint>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/render/SpriteRenderer.h"

namespace zembra::engine {

class ParticleSystem : public Component {
 public:
  // A value drawn for each new particle: a constant, or uniform between two constants.
  struct MinMax {
    enum Mode { Constant, TwoConstants };
    Mode mode = Constant;
    float constant = 1.0f;
    float constantMin = 1.0f;
    float constantMax = 1.0f;

    MinMax() = default;
    MinMax(float value) : mode(Constant), constant(value), constantMin(value), constantMax(value) {}
    MinMax(float min, float max) : mode(TwoConstants), constant(max), constantMin(min), constantMax(max) {}
    // The value at u in [0, 1]: the constant, or constantMin + u * (constantMax - constantMin).
    float Evaluate(float u) const;
  };

  enum class Shape { Sphere, Box };

  MinMax startSize{0.1f};
  MinMax startLifetime{5.0f};
  MinMax startSpeed{0.5f};
  Color startColor{1.0f, 1.0f, 1.0f, 1.0f};
  float rateOverTime = 10.0f;
  int maxParticles = 1000;
  Shape shape = Shape::Sphere;
  float shapeRadius = 1.0f;        // Sphere: particles start inside this radius
  Vec3 shapeBoxSize{1.0f, 1.0f, 1.0f};  // Box: full size of the box
  float fadeInFraction = 0.2f;
  SpriteShape particleShape = SpriteShape::SoftCircle;
  bool playOnAwake = true;
  int sortingOrder = 0;

  void Play();
  // Stops emitting; live particles live out their lifetime.
  void Stop();
  // Removes every live particle (emission state unchanged).
  void Clear();
  // Emits count particles at once (playing or not).
  void Emit(int count);
  bool isPlaying() const { return playing_; }
  int particleCount() const { return static_cast<int>(particles_.size()); }

  struct Particle {
    Vec3 position;
    Vec3 velocity;
    float age;
    float lifetime;
    float size;
  };
  const std::vector<Particle>& particles() const { return particles_; }
  // Alpha factor of a particle from its age (fade in, then out).
  float AlphaOf(const Particle& p) const;
  // The uniform scale applied to particle sizes (transform's lossy scale x).
  float uniformScale() const;

  void Awake() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void Spawn();
  float NextRandom();  // uniform in [0, 1)
  static std::uint64_t NextSeed();
  std::vector<Particle> particles_;
  // Seeded at construction, so emitting works even before Awake (in a template).
  std::uint64_t rng_ = NextSeed();
  float emitAccumulator_ = 0.0f;
  bool playing_ = false;
};

}  // namespace zembra::engine
