#pragma once

// A release memory (platform/release_memory.h) over a map its owner keeps, so that a test
// reads what a worker that owned the memory wrote, and the machine id it is given.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/release_memory.h"

namespace corva::test {

using TMemoryValues = std::map<std::string, std::string>;

class TMapMemory : public TReleaseMemory {
 public:
  explicit TMapMemory(TMemoryValues& values, std::string machineId = "machine")
      : values_(values), machineId_(std::move(machineId)) {}
  std::optional<std::string> Read(std::string_view name) override {
    const auto found = values_.find(std::string(name));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void Write(std::string_view name, const std::string& value) override { values_[std::string(name)] = value; }
  std::string MachineId() override { return machineId_; }

 private:
  TMemoryValues& values_;
  std::string machineId_;
};

}  // namespace corva::test
