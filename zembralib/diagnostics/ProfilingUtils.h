#pragma once
// Timing of named code sections, from any thread. Each section accumulates
// its total milliseconds and its number of measurements until the beacon
// sender takes the statistics away (FlushSections) and sends them with the
// next beacon.
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace zembra {

class ProfilingUtils {
 public:
  // Section name -> [total milliseconds, number of measurements].
  using SectionStats = std::map<std::string, std::array<std::int32_t, 2>>;

  // One running measurement; ending it (Dispose, or leaving its scope)
  // records the time since it was created. Every Dispose records once more.
  class SectionProfiler {
   public:
    explicit SectionProfiler(std::string name);
    ~SectionProfiler();
    SectionProfiler(SectionProfiler&& other) noexcept;
    SectionProfiler(const SectionProfiler&) = delete;
    SectionProfiler& operator=(const SectionProfiler&) = delete;
    SectionProfiler& operator=(SectionProfiler&&) = delete;

    void Dispose();

    const std::string& name() const { return name_; }
    std::int64_t startTimeMs() const { return startTimeMs_; }

   private:
    std::string name_;
    std::int64_t startTimeMs_;
    bool ended_ = false;  // the scope's end records only when Dispose was not called
    bool moved_ = false;
  };

  // Starts a measurement of the section; keep the handle for the section's scope.
  [[nodiscard]] static SectionProfiler ProfileSection(std::string sectionName);
  // Records one measurement; a total beyond 32 bits stops at the limit.
  static void AddSectionMeasurement(const std::string& name, std::int32_t durationMs);
  // Everything measured since the previous flush; starts a new, empty collection.
  static SectionStats FlushSections();
};

}  // namespace zembra
