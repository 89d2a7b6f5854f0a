/*
 * Plays audio sources through OpenAL, or keeps their time by a clock when there is no sound. Play
 * registers a source, gives it an OpenAL source and attaches the clip's buffer, which is uploaded
 * once and shared by every source playing that clip. AfterUpdate then reapplies volume, pitch and
 * looping each frame and periodically drops unused buffers and checks the device. A null context
 * marks silent mode, and losing the device closes everything and carries on in that mode. OpenAL's
 * current context is global, so methods make their own current before touching sources or buffers.
 */
#include "zembralib/engine/audio/AudioSystem.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "zembralib/engine/audio/AudioClip.h"
#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Time.h"

namespace zembra::engine {

namespace {

// The lower limit stays above zero because a silent source's clock is multiplied by the pitch: at
// 0 a clip would never end.
constexpr float kMinPitch = 0.01f;
constexpr float kMaxPitch = 8.0f;
// How often (frames) to check that the device is still there and to forget
// clips nobody holds any more.
constexpr int kHousekeepingFrames = 60;

// The clock silent sources keep time by (virtual when headless).
double Now() { return Engine::HasCurrent() ? Time::realtimeSinceStartup() : 0.0; }

// Clamping would let NaN through, so a pitch that is not finite plays at normal speed instead.
float ClampPitch(float pitch) { return std::isfinite(pitch) ? std::clamp(pitch, kMinPitch, kMaxPitch) : 1.0f; }

const char* BackendName(AudioBackend b) {
  switch (b) {
    case AudioBackend::Auto: return "auto";
    case AudioBackend::Device: return "device";
    case AudioBackend::Loopback: return "loopback";
    case AudioBackend::Silent: return "silent";
  }
  return "?";
}

// ALSA's own error printer, replaced so that its lines go to our log at debug
// level instead of the terminal.
void AlsaErrorToLog(const char* file, int line, const char* function, int, const char* format, ...) {
  // Longer messages are cut to 511 characters by vsnprintf.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Log::Debug(std::string("ALSA: ") + (file ? file : "") + ":" + std::to_string(line) + " (" +
             (function ? function : "") + ") " + text);
}

// Without a sound card, OpenAL Soft and the ALSA library it loads print a
// dozen lines of their own before our one warning. OpenAL Soft reads its log
// level when it first starts (a level the user set is kept); ALSA is loaded
// here first, so the handler is in place when OpenAL loads it too.
void QuietenThirdPartyAudioLogs() {
  // A function-local static, so the setup runs once per process however many audio systems are
  // made.
  static const bool done = [] {
    ::setenv("ALSOFT_LOGLEVEL", "0", 0);
    if (void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
      using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
      using SetHandler = int (*)(Handler);
      if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) set(&AlsaErrorToLog);
      // Kept loaded: the handler lives in this copy of the library.
    }
    return true;
  }();
  (void)done;
}

}  // namespace

// The OpenAL state and the rules for freeing it. A non-null context means sound is live; otherwise
// sources must have no OpenAL names and run on the clock.
struct AudioSystem::Impl {
  AudioBackend backend = AudioBackend::Silent;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool floatBuffers = false;
  bool warned = false;
  int framesToHousekeeping = kHousekeepingFrames;
  LPALCRENDERSAMPLESSOFT renderSamples = nullptr;

  struct Buffer {
    // Weak, so the cache does not keep a clip alive, and so a new clip allocated at a dead one's
    // address can be told apart from it.
    std::weak_ptr<AudioClip> clip;
    ALuint name = 0;
  };
  std::unordered_map<const AudioClip*, Buffer> buffers;
  // Sources that have been played here and not yet released; not owned.
  std::unordered_set<AudioSource*> sources;
  std::unordered_map<AudioSource*, ALuint> attached;  // the buffer each source holds

  // The one warning of a machine without sound; everything after it is silent.
  void WarnOnce(const std::string& message) {
    if (warned) return;
    warned = true;
    Log::Warning(message);
  }

  // Leaves whatever it had opened in place when it returns false, so the caller must call Close.
  // The sample rate matters only to loopback; a real device picks its own.
  bool Open(AudioBackend requested, int sampleRate) {
    if (requested == AudioBackend::Device) {
      QuietenThirdPartyAudioLogs();
      device = alcOpenDevice(nullptr);
      if (!device) {
        WarnOnce("Audio: no sound device available; running without sound");
        return false;
      }
      context = alcCreateContext(device, nullptr);
    } else {
      if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        WarnOnce("Audio: OpenAL has no loopback device; running without sound");
        return false;
      }
      auto openLoopback =
          reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
      auto formatSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
          alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
      renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
      device = openLoopback ? openLoopback(nullptr) : nullptr;
      // The null checks come first, so formatSupported is called only with a valid device and
      // function pointer.
      if (!device || !renderSamples || !formatSupported ||
          !formatSupported(device, sampleRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        WarnOnce("Audio: the OpenAL loopback device cannot render stereo float samples; running without sound");
        return false;
      }
      const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                   ALC_FREQUENCY, sampleRate, 0};
      context = alcCreateContext(device, attributes);
    }
    if (!context || !alcMakeContextCurrent(context)) {
      WarnOnce("Audio: could not start the sound device; running without sound");
      return false;
    }
    // Sources play as 2D sounds: no distance attenuation, no panning.
    alDistanceModel(AL_NONE);
    // Asked only now because AL extension queries need a current context.
    floatBuffers = alIsExtensionPresent("AL_EXT_FLOAT32");
    // Set last, so backend names a working output only after every step has succeeded;
    // RenderSamples relies on this for its function pointer.
    backend = requested;
    return true;
  }

  // Also cleans up after a half-finished Open. Order matters: OpenAL refuses to delete a buffer
  // still attached to a source, and a context must go before its device. Sources keep playing_ and
  // startTime_, so those still sounding carry on by the clock.
  void Close() {
    if (context) {
      MakeCurrent();
      for (AudioSource* s : sources) DeleteSource(*s);
      for (auto& [clip, b] : buffers) alDeleteBuffers(1, &b.name);
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context);
    }
    if (device) alcCloseDevice(device);
    buffers.clear();
    attached.clear();
    context = nullptr;
    device = nullptr;
    backend = AudioBackend::Silent;
  }

  bool live() const { return context != nullptr; }

  // Several engines (tests) may each hold a context; the current one is global.
  void MakeCurrent() {
    if (context && alcGetCurrentContext() != context) alcMakeContextCurrent(context);
  }

  void DeleteSource(AudioSource& s) {
    if (s.alSource_) {
      alSourceStop(s.alSource_);
      alSourcei(s.alSource_, AL_BUFFER, 0);
      alDeleteSources(1, &s.alSource_);
      s.alSource_ = 0;
    }
    // Erases only from attached, not from sources, because Close calls this while iterating over
    // sources.
    attached.erase(&s);
  }

  // The buffer of a clip, uploaded on first use.
  ALuint BufferFor(const std::shared_ptr<AudioClip>& clip) {
    auto it = buffers.find(clip.get());
    if (it != buffers.end()) {
      // The address alone does not prove a match; the weak pointer must still lead to this very
      // clip.
      if (it->second.clip.lock() == clip) return it->second.name;
      ForgetBuffer(it->second.name);  // an old clip at a reused address
      buffers.erase(it);
    }
    ALuint name = 0;
    // Clears any earlier error, so the checks below see only those raised here.
    alGetError();
    alGenBuffers(1, &name);
    if (alGetError() != AL_NO_ERROR) return 0;
    const auto& samples = clip->samples();
    if (floatBuffers) {
      alBufferData(name, AL_FORMAT_MONO_FLOAT32, samples.data(), ALsizei(samples.size() * sizeof(float)),
                   clip->frequency());
    } else {
      std::vector<std::int16_t> pcm(samples.size());
      // Samples lie in [-1, 1], so the product always fits: 1.0 gives 32767, -1.0 gives -32767 and
      // 0.5 gives 16383, the fraction being dropped.
      for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = std::int16_t(samples[i] * 32767.0f);
      alBufferData(name, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * sizeof(std::int16_t)),
                   clip->frequency());
    }
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &name);
      Log::Warning("Audio: could not load clip '" + clip->name() + "'");
      return 0;
    }
    buffers[clip.get()] = Buffer{clip, name};
    return name;
  }

  // Detaches a buffer from every source holding it, then deletes it.
  void ForgetBuffer(ALuint name) {
    // Entries are set to 0 rather than erased, which keeps the iteration valid and makes the next
    // Play attach a buffer again.
    for (auto& [source, buffer] : attached) {
      if (buffer != name) continue;
      alSourceStop(source->alSource_);
      alSourcei(source->alSource_, AL_BUFFER, 0);
      buffer = 0;
    }
    alDeleteBuffers(1, &name);
  }

  // Frees the buffers of clips that nobody owns any more. A source still sounding such a clip,
  // after its clip field was changed for example, is stopped by ForgetBuffer.
  void ForgetUnusedClips() {
    for (auto it = buffers.begin(); it != buffers.end();) {
      if (it->second.clip.expired()) {
        ForgetBuffer(it->second.name);
        it = buffers.erase(it);
      } else {
        ++it;
      }
    }
  }

  void ApplyParameters(AudioSource& s) {
    if (!s.alSource_) return;
    alSourcef(s.alSource_, AL_GAIN, s.EffectiveVolume());
    alSourcef(s.alSource_, AL_PITCH, ClampPitch(s.pitch));
    alSourcei(s.alSource_, AL_LOOPING, s.loop ? AL_TRUE : AL_FALSE);
  }

  bool CheckConnected() {
    // Loopback output and devices without the disconnect extension count as connected, since there
    // is nothing to ask.
    if (!device || backend != AudioBackend::Device || !alcIsExtensionPresent(device, "ALC_EXT_disconnect")) return true;
    ALCint connected = 1;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != 0;
  }
};

AudioSystem::AudioSystem(AudioBackend backend, int sampleRate)
    : impl_(std::make_unique<Impl>()), sampleRate_(sampleRate > 0 ? sampleRate : 44100) {
  // Auto becomes silent under a headless engine and a real device otherwise, including when no
  // engine exists.
  if (backend == AudioBackend::Auto) {
    const bool headless = Engine::HasCurrent() && Engine::Current().platform().IsHeadless();
    backend = headless ? AudioBackend::Silent : AudioBackend::Device;
    if (headless) Log::Debug("Audio: headless, running without sound");
  }
  // A failed open is not an error for the caller: Close releases the partial state and the system
  // stays silent.
  if (backend != AudioBackend::Silent && !impl_->Open(backend, sampleRate_)) impl_->Close();
  if (impl_->live())
    Log::Debug(std::string("Audio: ") + BackendName(impl_->backend) + " '" + deviceName() + "'");
}

AudioSystem::~AudioSystem() {
  // Sources may outlive the system; without this their destructors would call Release on a
  // destroyed object.
  for (AudioSource* s : impl_->sources) s->system_ = nullptr;
  impl_->Close();
}

AudioSystem& AudioSystem::Current() { return Engine::Current().GetOrAddSystem<AudioSystem>(); }

AudioBackend AudioSystem::backend() const { return impl_->backend; }

std::string AudioSystem::deviceName() const {
  if (!impl_->device) return {};
  const ALCchar* name = alcGetString(impl_->device, ALC_DEVICE_SPECIFIER);
  return name ? name : "";
}

std::vector<float> AudioSystem::RenderSamples(int frames) {
  if (impl_->backend != AudioBackend::Loopback || frames <= 0) return {};
  impl_->MakeCurrent();
  // Interleaved left and right samples, so 512 frames give 1024 floats.
  std::vector<float> out(std::size_t(frames) * 2);
  impl_->renderSamples(impl_->device, out.data(), frames);
  return out;
}

void AudioSystem::Play(AudioSource& source) {
  impl_->sources.insert(&source);
  source.system_ = this;
  // The clock start and pitch are recorded even with live sound, because the source falls back on
  // them if it gets no OpenAL source or the device is lost.
  source.startTime_ = Now();
  source.startPitch_ = ClampPitch(source.pitch);
  source.playing_ = source.clip != nullptr;
  if (!impl_->live()) return;

  impl_->MakeCurrent();
  if (!source.alSource_) {
    alGetError();
    alGenSources(1, &source.alSource_);
    if (alGetError() != AL_NO_ERROR) {
      // With no OpenAL name, the queries below treat this source as silent and time it by the
      // clock.
      source.alSource_ = 0;
      Log::Warning("Audio: out of sound sources; '" + (source.clip ? source.clip->name() : std::string()) +
                   "' plays silently");
      return;
    }
    // Placed at the listener's own position, so the sound stays centred wherever the listener is.
    alSourcei(source.alSource_, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source.alSource_, AL_POSITION, 0.0f, 0.0f, 0.0f);
  }
  // Stopped first because OpenAL rejects a buffer change on a playing source; this also makes a
  // repeated Play start from the beginning.
  alSourceStop(source.alSource_);
  alSourceRewind(source.alSource_);
  if (!source.clip) {
    source.playing_ = false;
    return;
  }
  const ALuint buffer = impl_->BufferFor(source.clip);
  // Looked up after BufferFor, which may have reset this entry to 0 while dropping an old buffer.
  // A new entry starts at 0, so the first real buffer always differs and is attached.
  ALuint& held = impl_->attached[&source];
  if (held != buffer) {
    alSourcei(source.alSource_, AL_BUFFER, ALint(buffer));
    held = buffer;
  }
  impl_->ApplyParameters(source);
  // Buffer 0 means the upload failed: nothing starts, and IsPlaying then reports false from
  // OpenAL's state.
  if (buffer) alSourcePlay(source.alSource_);
}

void AudioSystem::Stop(AudioSource& source) {
  source.playing_ = false;
  if (impl_->live() && source.alSource_) {
    impl_->MakeCurrent();
    alSourceStop(source.alSource_);
  }
}

bool AudioSystem::IsPlaying(const AudioSource& source) const {
  // playing_ records only that Play was asked for without a later Stop; it stays true after a clip
  // ends by itself, so the end is worked out below.
  if (!source.playing_) return false;
  if (impl_->live() && source.alSource_) {
    impl_->MakeCurrent();
    ALint state = AL_STOPPED;
    alGetSourcei(source.alSource_, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
  }
  // Silent: the clip's length at the pitch it started with.
  if (source.loop) return true;
  if (!source.clip) return false;
  const double elapsed = Now() - source.startTime_;
  // A 2-second clip started at pitch 2 ends after 1 second. Later pitch changes do not affect this
  // clock.
  return elapsed * source.startPitch_ < source.clip->length();
}

float AudioSystem::PlaybackTime(const AudioSource& source) const {
  if (!IsPlaying(source)) return 0.0f;
  if (impl_->live() && source.alSource_) {
    ALfloat seconds = 0.0f;
    alGetSourcef(source.alSource_, AL_SEC_OFFSET, &seconds);
    return seconds;
  }
  const double elapsed = (Now() - source.startTime_) * source.startPitch_;
  const float length = source.clip ? source.clip->length() : 0.0f;
  // The remainder wraps looping clips: 5 seconds into a 2-second loop at pitch 1 gives 1. The
  // length test avoids dividing by zero for a missing or empty clip.
  return length > 0.0f ? float(std::fmod(elapsed, double(length))) : 0.0f;
}

// Called from the source's destructor, so no pointer to it may remain in either container;
// DeleteSource clears attached and the erase below clears sources.
void AudioSystem::Release(AudioSource& source) {
  if (impl_->live()) {
    impl_->MakeCurrent();
    impl_->DeleteSource(source);
  }
  impl_->sources.erase(&source);
  source.system_ = nullptr;
}

void AudioSystem::Apply(AudioSource& source) {
  if (!impl_->live()) return;
  impl_->MakeCurrent();
  impl_->ApplyParameters(source);
}

void AudioSystem::AfterUpdate(float /*dt*/) {
  if (!impl_->live()) return;
  impl_->MakeCurrent();
  for (AudioSource* s : impl_->sources)
    if (s->playing_) impl_->ApplyParameters(*s);
  // Counts down from 60, so the work below runs on every 60th live frame, about once a second at
  // 60 fps.
  if (--impl_->framesToHousekeeping > 0) return;
  impl_->framesToHousekeeping = kHousekeepingFrames;
  impl_->ForgetUnusedClips();
  if (!impl_->CheckConnected()) {
    impl_->WarnOnce("Audio: the sound device was disconnected; running without sound");
    // From the next frame live() is false and this method returns at once; nothing here reopens a
    // device.
    impl_->Close();
  }
}

// Only silences the output; the context and buffers stay until the destructor closes them.
void AudioSystem::Quit() {
  if (!impl_->live()) return;
  impl_->MakeCurrent();
  for (AudioSource* s : impl_->sources)
    if (s->alSource_) alSourceStop(s->alSource_);
}

}  // namespace zembra::engine
