#pragma once

// A user's release memory in a map, for tests and fuzz targets: what is written is read
// back, and the machine is always "machine".

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "download/release_state.h"

namespace corva::test {

class TMapReleaseMemory final : public TReleaseMemory {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Write(std::string_view name, const std::string& value) override { values[std::string(name)] = value; }
  std::string MachineId() override { return "machine"; }

  std::map<std::string, std::string> values;
};

}  // namespace corva::test
