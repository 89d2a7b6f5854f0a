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

void ExperimentHistory::SetFirst(ExperimentValues values) {
  auto first = std::make_shared<const ExperimentValues>(std::move(values));
  std::lock_guard lock(mutex_);
  // Before any record: the run's earliest beacons are stamped before the
  // first resolution and still carry it.
  const std::uint64_t from = 0;
  if (entries_.empty()) {
    entries_.emplace_back(from, std::move(first));
  } else {
    entries_.front() = {from, std::move(first)};
  }
}

void ExperimentHistory::Add(std::uint64_t fromStamp, ExperimentValues values) {
  auto entry = std::make_shared<const ExperimentValues>(std::move(values));
  std::lock_guard lock(mutex_);
  entries_.emplace_back(fromStamp, std::move(entry));
}

std::shared_ptr<const ExperimentValues> ExperimentHistory::At(std::uint64_t stamp) const {
  std::lock_guard lock(mutex_);
  // The latest resolution that covers the record: entries are in the order
  // they took effect, and a later one covering the same number supersedes.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first <= stamp) return it->second;
  }
  return nullptr;
}

std::size_t ExperimentHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zembra
