/*
 * Checks the JSON reader of the configuration block: which texts it accepts, and what text it
 * answers for a top-level name. Each test parses first and looks a name up only in a parsed root.
 * A string answers decoded and other values as their own text without spaces. Malformed or too
 * deeply nested text gives no root at all, so no member of a damaged block is ever used.
 */
#include "platform/config/config_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corva {
namespace {

// An empty string and nullopt are different expectations: the first is a member set to "", the
// second no answer.
struct LookupCase {
  const char* name;
  std::string text;
  std::string key;
  std::optional<std::string> expected;  // nullopt: no answer (absent or no configuration)
};

TEST(ConfigJsonTest, ParsesAndAnswersByTheReadingRules) {
  // The texts with a NUL pass their length, since a plain literal would end at it. In the 19 bytes
  // of the first, the NUL follows the complete 17-byte object, which is read. In the second it
  // falls inside the string, so what is left is an unclosed object.
  const std::vector<LookupCase> cases = {
      {"plain member", R"({"UpdateUrl":"http://h/p.zip"})", "UpdateUrl", "http://h/p.zip"},
      {"shipped block",
       R"({"ErrorUrl":"","UpdateUrl":"http://h/T_1.0.0.1.zip","ServerUrl":"trevalion://http://s/9068","UrlProtocol":"trevalion"})",
       "ServerUrl", "trevalion://http://s/9068"},
      {"empty string stays empty", R"({"ErrorUrl":""})", "ErrorUrl", ""},
      {"bytes after the object are ignored", "{\"UpdateUrl\":\"u\"}garbage\xff\x01", "UpdateUrl", "u"},
      {"a second value after the first is ignored", R"({"UpdateUrl":"u"} {"UpdateUrl":"v"})", "UpdateUrl", "u"},
      {"letter case matters", R"({"updateurl":"u"})", "UpdateUrl", std::nullopt},
      {"the later duplicate wins", R"({"UpdateUrl":"first","UpdateUrl":"second"})", "UpdateUrl", "second"},
      {"null literal reads as text", R"({"ErrorUrl":null})", "ErrorUrl", "null"},
      {"number reads as its text", R"({"ServerUrl":9068})", "ServerUrl", "9068"},
      {"boolean", R"({"ServerUrl":true})", "ServerUrl", "true"},
      {"array as compact JSON", R"({"ServerUrl":[1, "a" ,{"b" : 2}]})", "ServerUrl", R"([1,"a",{"b":2}])"},
      {"escapes are decoded", R"({"ServerUrl":"a\"b\\c\u4e2d"})", "ServerUrl", "a\"b\\c\xe4\xb8\xad"},
      {"whitespace between tokens", " \r\n{ \"UpdateUrl\" :\t\"u\" } ", "UpdateUrl", "u"},
      {"comments are accepted", "/* site */ {\"UpdateUrl\": \"u\" // package\n}", "UpdateUrl", "u"},
      {"top-level array has no members", R"(["UpdateUrl"])", "UpdateUrl", std::nullopt},
      {"top-level string has no members", R"("UpdateUrl")", "UpdateUrl", std::nullopt},
      {"top-level number has no members", "9068", "UpdateUrl", std::nullopt},
      {"truncated object", R"({"UpdateUrl":"u")", "UpdateUrl", std::nullopt},
      {"missing colon", R"({"UpdateUrl" "u"})", "UpdateUrl", std::nullopt},
      {"missing comma", R"({"UpdateUrl":"u" "ServerUrl":"s"})", "UpdateUrl", std::nullopt},
      {"a NUL ends the text", std::string("{\"UpdateUrl\":\"u\"}\0{", 19), "UpdateUrl", "u"},
      {"a NUL inside the object truncates it", std::string("{\"UpdateUrl\":\"u\0\"}", 18), "UpdateUrl", std::nullopt},
      {"empty text", "", "UpdateUrl", std::nullopt},
      {"nested member is not a top-level key", R"({"a":{"UpdateUrl":"u"}})", "UpdateUrl", std::nullopt},
      {"a key with a dot is a plain name", R"({"a.b":"x"})", "a.b", "x"},
  };
  for (const auto& c : cases) {
    const auto root = ParseConfigText(c.text);
    // A refused text and a missing name both end up as nullopt here. Whether a text is accepted at
    // all is what AcceptsJsonAndRefusesWhatIsMalformed tells apart.
    const auto answer = root ? LookupConfigText(*root, c.key) : std::nullopt;
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST(ConfigJsonTest, DeepNestingGivesNoConfigurationInsteadOfExhaustingTheStack) {
  // The brackets balance and the grammar is kept, so only the nesting limit can refuse this text.
  const std::string deep = "{\"UpdateUrl\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(ParseConfigText(deep).has_value());
  // One object around 100 arrays must still be read, which keeps the limit from being set too low.
  const std::string shallow = "{\"ServerUrl\":" + std::string(100, '[') + std::string(100, ']') + "}";
  ASSERT_TRUE(ParseConfigText(shallow).has_value());
}


// `accepted` speaks of the parse alone; no value is looked up.
struct AcceptCase {
  const char* name;
  std::string text;
  bool accepted;
};

// The grammar's corners: what a hand-made block may hold, and the malformed forms that
// must give no configuration rather than a guess.
TEST(ConfigJsonTest, AcceptsJsonAndRefusesWhatIsMalformed) {
  // The UTF-8 cases are bytes that look well formed but are not: C0 AF is a two-byte spelling of
  // "/", and ED A0 80 would encode the surrogate U+D800. Escaped surrogates are accepted only as a
  // pair, high half first. After "// note" a lone CR must end the comment; otherwise the rest of
  // the object would be swallowed and the text refused.
  const std::vector<AcceptCase> cases = {
      {"empty object", "{}", true},
      {"numbers", R"({"a":[0,-0,12,-3.25,1e9,2E-3,4e+2]})", true},
      {"leading zero", R"({"a":01})", false},
      {"fraction without digits", R"({"a":1.})", false},
      {"exponent without digits", R"({"a":1e})", false},
      {"minus alone", R"({"a":-})", false},
      {"plus sign", R"({"a":+1})", false},
      {"literal cut short", R"({"a":tru})", false},
      {"trailing comma", R"({"a":1,})", false},
      {"single quotes", R"({'a':1})", false},
      {"unquoted name", R"({a:1})", false},
      {"unknown escape", R"({"a":"\x41"})", false},
      {"escape at the end", "{\"a\":\"\\", false},
      {"short unicode escape", R"({"a":"\u12"})", false},
      {"surrogate pair", R"({"a":"\ud83d\ude00"})", true},
      {"lone high surrogate", R"({"a":"\ud83d"})", false},
      {"lone low surrogate", R"({"a":"\ude00"})", false},
      {"raw control character", "{\"a\":\"x\ty\"}", false},
      {"invalid UTF-8", "{\"a\":\"\xff\"}", false},
      {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", false},
      {"UTF-8 surrogate", "{\"a\":\"\xed\xa0\x80\"}", false},
      {"byte order mark", "\xef\xbb\xbf{\"a\":1}", true},
      {"unclosed comment", "{\"a\":1 /* note", false},
      {"slash opening no comment", "{\"a\":1 / }", false},
      {"line comment to the end", "{\"a\":1} // end", true},
      {"comment ends at CR", "{// note\r\"a\":1}", true},
  };
  for (const auto& c : cases) {
    // Only the presence of a root is compared, so a case that is accepted says nothing about the
    // values read from it.
    EXPECT_EQ(ParseConfigText(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(ConfigJsonTest, AnswersTextAsDecodedOrCompact) {
  // The raw strings hand every backslash to the parser, and the two literals join into one object.
  // Its "nested" value repeats the name "x" to show that duplicates are dropped at the top level
  // only.
  const auto root = ParseConfigText(
      R"({"pair":"\ud83d\ude00","plain":"\u0041\/\b\f\n\r\t","num":-3.25E+2,)"
      R"("nested":{ "x" : [ "\u0041" , { } , [ ] ] , "x":null }})");
  // Has to stop the test on failure, since the lookups below dereference the root.
  ASSERT_TRUE(root.has_value());
  // The halves join as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(LookupConfigText(*root, "pair"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(LookupConfigText(*root, "plain"), "A/\b\f\n\r\t");
  // The number is never converted: its capital E, plus sign and trailing zeros would be lost if it
  // went through a double.
  EXPECT_EQ(LookupConfigText(*root, "num"), "-3.25E+2");
  // Below the top level nothing is decoded or merged: the value's own text, compacted.
  EXPECT_EQ(LookupConfigText(*root, "nested"), R"({"x":["\u0041",{},[]],"x":null})");
}

}  // namespace
}  // namespace corva
