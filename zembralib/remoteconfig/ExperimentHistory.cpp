#include "zembralib/remoteconfig/ExperimentHistory.h"


namespace zembra {

ExperimentValues ExperimentsInEffect(const ConfigType& configType, const OrderedMap<ExperimentChoice>& applied,
                                     const OrderedMap<ExperimentChoice>& startup) {
  ExperimentValues values;
  for (const ConfigField& field : configType.fields()) {
    const OrderedMap<ExperimentChoice>& source = field.applied == ConfigApplied::AtStartup ? startup : applied;
    if (const ExperimentChoice* choice = source.find(field.name)) values.set(choice->experimentName, choice->value);
  }
  return values;
}

void ExperimentHistory::SetFirst(ExperimentValues values, std::optional<std::string> version) {
  auto first = std::make_shared<const ArmsSnapshot>(ArmsSnapshot{std::move(version), std::move(values)});
  std::lock_guard lock(mutex_);
  // From the first stamp: the run's earliest beacons are stamped before the
  // first resolution and still carry it.
  if (entries_.empty()) {
    entries_.emplace_back(0, std::move(first));
  } else {
    entries_.front() = {0, std::move(first)};
  }
}

void ExperimentHistory::Add(std::uint64_t fromStamp, ExperimentValues values, std::optional<std::string> version) {
  auto entry = std::make_shared<const ArmsSnapshot>(ArmsSnapshot{std::move(version), std::move(values)});
  std::lock_guard lock(mutex_);
  entries_.emplace_back(fromStamp, std::move(entry));
}

std::shared_ptr<const ArmsSnapshot> ExperimentHistory::SnapshotAt(std::uint64_t stamp) const {
  std::lock_guard lock(mutex_);
  // The latest resolution that covers the beacon: entries are in the order
  // they took effect, and a later one covering the same stamp supersedes.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first <= stamp) return it->second;
  }
  return nullptr;
}

std::shared_ptr<const ExperimentValues> ExperimentHistory::At(std::uint64_t stamp) const {
  const std::shared_ptr<const ArmsSnapshot> snapshot = SnapshotAt(stamp);
  if (!snapshot) return nullptr;
  return std::shared_ptr<const ExperimentValues>(snapshot, &snapshot->experiments);
}

std::size_t ExperimentHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zembra
