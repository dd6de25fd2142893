/*
 * Turns raw registry data into setting overrides, or into a recorded reason for leaving a policy
 * out. AddPolicyValue checks type and size, lets ReadText or ReadNumber decode the bytes, and
 * files the result under either overrides or ignored, never both. The remaining functions give the
 * log its words and read two settings back as decisions.
 */
#include "platform/config/machine_policy.h"

#include "platform/ascii.h"
#include "platform/config/setting_checks.h"
#include "platform/utf8.h"

namespace corva {
namespace {

TPolicyIgnored ReasonOf(TValueFault fault) {
  switch (fault) {
    case TValueFault::kTooLong:
      return TPolicyIgnored::kTooLong;
    case TValueFault::kSpace:
      return TPolicyIgnored::kSpace;
    case TValueFault::kControlCharacter:
      return TPolicyIgnored::kControlCharacter;
    case TValueFault::kNotHttpUrl:
      return TPolicyIgnored::kNotHttpUrl;
    case TValueFault::kHttpsServer:
      return TPolicyIgnored::kHttpsServer;
    case TValueFault::kForbiddenCharacter:
      return TPolicyIgnored::kForbiddenCharacter;
    case TValueFault::kNone:
      break;  // not asked
  }
  return TPolicyIgnored::kMalformed;
}

// The override's UTF-8 text, or why there is none.
struct TReading {
  std::string value;
  // When set, value is empty and must not be used.
  std::optional<TPolicyIgnored> ignored;
};

// Registry strings may carry one terminator, several or none, so trailing zero UTF-16 units are
// dropped first: the bytes 31 00 00 00 become 31 00, the text "1".
TReading ReadText(const TPolicyInfo& policy, std::string_view data, TFitsCodePage fits) {
  while (data.size() >= 2 && data[data.size() - 2] == '\0' && data.back() == '\0') data.remove_suffix(2);
  auto text = Utf16LeToUtf8(data);
  // A NUL that survives the trimming stands inside the text, so the whole value is refused rather
  // than cut there.
  if (!text || text->find('\0') != std::string::npos) return {{}, TPolicyIgnored::kMalformed};
  // Data of nothing but terminators ends here, so an empty text never overrides a setting.
  if (text->empty()) return {{}, TPolicyIgnored::kEmpty};
  if (!fits(*text)) return {{}, TPolicyIgnored::kNotInCodePage};
  const TValueCheck check = CheckSettingText(policy.name, *text);
  if (check.fault != TValueFault::kNone) return {{}, ReasonOf(check.fault)};
  return {std::move(*text), std::nullopt};
}

TReading ReadNumber(const TPolicyInfo& policy, std::string_view data) {
  if (data.size() != 4) return {{}, TPolicyIgnored::kMalformed};
  std::uint32_t number = 0;
  // Little-endian, from the highest byte down: 0E 01 00 00 gives 0, 0, 1, then 1 * 256 + 14 = 270.
  // The cast keeps bytes from 80 up from being sign-extended over the higher bits.
  for (std::size_t i = 4; i-- > 0;) number = number << 8 | static_cast<unsigned char>(data[i]);
  if (number > policy.maxNumber) return {{}, TPolicyIgnored::kOutOfRange};
  return {std::to_string(number), std::nullopt};
}

}  // namespace

void AddPolicyValue(TMachinePolicy& into, const TPolicyInfo& policy, std::uint32_t type,
                    std::optional<std::string_view> data, TFitsCodePage fits) {
  TReading reading;
  // The type is compared first, so a mismatch is reported as such whatever the data's size. Absent
  // data shares the reason of oversized data, and neither reaches a reader.
  if (type != policy.type)
    reading.ignored = TPolicyIgnored::kWrongType;
  else if (!data || data->size() > kMaxPolicyDataSize)
    reading.ignored = TPolicyIgnored::kTooLarge;
  else
    reading = type == kRegistryString ? ReadText(policy, *data, fits) : ReadNumber(policy, *data);
  if (reading.ignored)
    into.ignored.push_back({policy.name, *reading.ignored});
  else
    into.overrides.emplace_back(policy.name, std::move(reading.value));
}

// Names come in the order of kPolicies, not in the order the values were added.
std::string AppliedPolicyNames(const TMachinePolicy& policy) {
  std::string names;
  for (const TPolicyInfo& each : kPolicies) {
    if (!FindOverride(policy.overrides, each.name)) continue;
    if (!names.empty()) names += ',';
    names += each.name;
  }
  return names.empty() ? "none" : names;
}

std::string_view IgnoredPolicyWord(TPolicyIgnored reason) {
  switch (reason) {
    case TPolicyIgnored::kWrongType:
      return "wrong-type";
    case TPolicyIgnored::kTooLarge:
      return "too-large";
    case TPolicyIgnored::kMalformed:
      return "malformed";
    case TPolicyIgnored::kEmpty:
      return "empty";
    case TPolicyIgnored::kNotInCodePage:
      return "not-in-code-page";
    case TPolicyIgnored::kOutOfRange:
      return "out-of-range";
    case TPolicyIgnored::kTooLong:
      return "too-long";
    case TPolicyIgnored::kSpace:
      return "space";
    case TPolicyIgnored::kControlCharacter:
      return "control-character";
    case TPolicyIgnored::kNotHttpUrl:
      return "not-http-url";
    case TPolicyIgnored::kHttpsServer:
      return "https-server";
    case TPolicyIgnored::kForbiddenCharacter:
      return "forbidden-character";
  }
  return "unknown";
}

// Only the exact text "0" holds updates back; "false" or "00" does not.
bool UpdatesHeldBack(const TSettings& settings) { return settings.GetConfigValue(setting::kUpdatesEnabled) == "0"; }

// Buckets run from 0 to 99. "07" gives 7, while "100" gives nullopt: at its last digit the value
// 10 is above (99 - 0) / 10 = 9. An empty text gives nullopt too, which callers must keep apart
// from bucket 0.
std::optional<unsigned> AssignedRolloutBucket(const TSettings& settings) {
  const auto bucket = ParseDecimalUpTo(settings.GetConfigValue(setting::kRolloutBucket), 99);
  if (!bucket) return std::nullopt;
  return static_cast<unsigned>(*bucket);
}

}  // namespace corva
