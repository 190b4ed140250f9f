/*
 * Tests the value rules of json_get_typed and expand_config_value table by table. Each case wraps
 * one JSON member under key "v" and reads it as a given type. It then compares the written value
 * and the exact stderr text. The tables cover each JSON type against bool, int, string, object and
 * array targets, plus the prefixes, the 511-byte cut and the cases that write nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "wq_config.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Parses {"v": <member>} and keeps it for the life of the object.
class Member {
 public:
  // json_tokener_parse returns NULL for bad JSON, so root_ can be NULL; the string test asserts it
  // is not.
  explicit Member(const std::string& member) : root_(json_tokener_parse(("{\"v\": " + member + "}").c_str())) {}
  // Drops the only reference, freeing the parsed tree together with any object or array that
  // json_get_typed lent out.
  ~Member() { json_object_put(root_); }
  json_object* root() const { return root_; }

 private:
  json_object* root_;
};

std::string warning(int expected, int found) {
  // Builds the exact warn_type line for key "v", for example warning(1, 3) for an int read as a
  // bool.
  return "warn: name[v] expect type=" + std::to_string(expected) + ", but " + std::to_string(found) + "\n";
}

struct ScalarCase {
  const char* member;
  int expected;
  std::string err;
};

// Reads each member as `type` into a T and checks value and warning.
template <typename T>
void check_scalar_rule(json_type type, const std::vector<ScalarCase>& cases) {
  for (const auto& c : cases) {
    Member m(c.member);
    // Preset to 99 so that a case where out goes unwritten cannot match by chance.
    T out = static_cast<T>(99);
    CaptureStderr();
    EXPECT_EQ(json_get_typed(m.root(), "v", type, &out), 1) << c.member;
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.member;
    // Compared as int, so uint8_t results print as numbers.
    EXPECT_EQ(static_cast<int>(out), c.expected) << c.member;
  }
}

TEST(ValueRules, BoolFromEveryJsonType) {
  // "b true" produces no output and so reads as 0; "b printf 0" starts with '0' and also gives 0.
  check_scalar_rule<uint8_t>(json_type_boolean, {
      {"true", 1, ""},
      {"false", 0, ""},
      {"5", 1, warning(1, 3)},
      {"0", 0, warning(1, 3)},
      {"\"true\"", 1, ""},
      {"\"trueish\"", 1, ""},
      {"\"1abc\"", 1, ""},
      {"\"0\"", 0, ""},
      {"\"yes\"", 0, ""},
      {"\"s true\"", 1, ""},
      {"\"f true\"", 0, ""},
      {"\"b echo true\"", 1, ""},
      {"\"b printf 0\"", 0, ""},
      {"\"b true\"", 0, ""},  // no output
      {"1.5", 0, warning(1, 2)},
      {"null", 0, warning(1, 0)},
      {"{}", 0, warning(1, 4)},
      {"[1]", 0, warning(1, 5)},
  });
}

TEST(ValueRules, IntFromEveryJsonType) {
  // "0x" alone is too short for the hex path, so strtol gives 0; "b echo 5" is not expanded and
  // parses as 0.
  check_scalar_rule<int>(json_type_int, {
      {"42", 42, ""},
      {"-7", -7, ""},
      {"4294967295", -1, ""},  // 32-bit colour words keep their bits
      {"\"0x1A\"", 26, ""},
      {"\"0xff\"", 255, ""},
      {"\"0xFF336699\"", static_cast<int>(0xFF336699u), ""},
      {"\"0x\"", 0, ""},
      {"\"12abc\"", 12, ""},
      {"\"-3\"", -3, ""},
      {"\"abc\"", 0, ""},
      {"\"b echo 5\"", 0, ""},  // ints are never expanded
      {"true", 0, warning(3, 1)},
      {"2.5", 0, warning(3, 2)},
      {"null", 0, warning(3, 0)},
      {"[3]", 0, warning(3, 5)},
  });
}

TEST(ValueRules, StringFromEveryJsonType) {
  // 600 bytes exceeds CONFIG_VALUE_MAX, so long values come back cut to 511.
  const std::string long_text(600, 'q');
  // Endless yes output repeats "abc\n"; the expected text is its first 511 bytes.
  std::string yes_output;
  while (yes_output.size() < 600) yes_output += "abc\n";
  struct Case {
    std::string member;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"\"hello\"", "hello"},
      {"\"x\"", "x"},
      {"\"\"", ""},
      {"\"bx\"", "bx"},
      {"\"s  two\"", " two"},
      {"\"S text\"", "S text"},
      {"\" s text\"", " s text"},
      {"\"f anything\"", std::nullopt},
      {"\"b echo hi\"", "hi\n"},
      {"\"b exit 3\"", ""},
      {"\"" + long_text + "\"", long_text.substr(0, 511)},
      {"\"s " + long_text + "\"", long_text.substr(0, 511)},
      {"\"b printf %600s x\"", std::string(511, ' ')},
      // Endless output: cut, and the command ends when the pipe closes.
      {"\"b yes abc\"", yes_output.substr(0, 511)},
      {"7", "7"},
      {"-12", "-12"},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    Member m(c.member);
    ASSERT_NE(m.root(), nullptr) << c.member;
    // A non-null sentinel: every case must overwrite it, with text or NULL, before free runs.
    char* out = reinterpret_cast<char*>(1);
    CaptureStderr();
    EXPECT_EQ(json_get_typed(m.root(), "v", json_type_string, &out), 1) << c.member;
    // No string read warns: bools, null and objects silently give NULL.
    EXPECT_EQ(GetCapturedStderr(), "") << c.member;
    if (c.expected) {
      ASSERT_NE(out, nullptr) << c.member;
      EXPECT_EQ(std::string(out), *c.expected) << c.member;
    } else {
      EXPECT_EQ(out, nullptr) << c.member;
    }
    // free(NULL) does nothing, so cases without a value need no branch here.
    free(out);
  }
}

TEST(ValueRules, ObjectsArraysAndWhatIsMissing) {
  struct Case {
    const char* member;
    json_type type;
    int found;
    std::string err;
  };
  // The found column is the return value. A type mismatch warns and returns 0, a double target
  // prints "unknown" and returns 0, and an empty array returns 0 silently.
  const std::vector<Case> cases = {
      {"{}", json_type_object, 1, ""},
      {"{\"a\": 1}", json_type_object, 1, ""},
      {"[1, 2]", json_type_array, 1, ""},
      {"[]", json_type_array, 0, ""},  // an empty array counts as missing
      {"\"x\"", json_type_object, 0, warning(4, 6)},
      {"{}", json_type_array, 0, warning(5, 4)},
      {"1.5", json_type_double, 0, "unknown: name[v] type=2\n"},
  };
  for (const auto& c : cases) {
    Member m(c.member);
    json_object* out = nullptr;
    CaptureStderr();
    EXPECT_EQ(json_get_typed(m.root(), "v", c.type, &out), c.found) << c.member;
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.member;
    // out is written only when the read returns 1.
    EXPECT_EQ(out != nullptr, c.found == 1) << c.member;
  }

  // A missing key leaves every kind of target unchanged.
  Member m("1");
  int number = 5;
  char* text = nullptr;
  uint8_t flag = 1;
  EXPECT_EQ(json_get_typed(m.root(), "absent", json_type_int, &number), 0);
  EXPECT_EQ(json_get_typed(m.root(), "absent", json_type_string, &text), 0);
  EXPECT_EQ(json_get_typed(m.root(), "absent", json_type_boolean, &flag), 0);
  // A null parent behaves like a missing key.
  EXPECT_EQ(json_get_typed(nullptr, "v", json_type_int, &number), 0);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(flag, 1);
}

TEST(ValueRules, ExpansionIntoSmallBuffers) {
  char out[4];
  // A 4-byte buffer keeps 3 bytes and the NUL, and command output is cut the same way.
  EXPECT_EQ(expand_config_value("s abcdef", out, sizeof out), 1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(expand_config_value("b echo hello", out, sizeof out), 1);
  EXPECT_STREQ(out, "hel");
  EXPECT_EQ(expand_config_value("f abc", out, sizeof out), 0);
  EXPECT_EQ(expand_config_value(nullptr, out, sizeof out), 0);
  // A null value, a null output or size 0 returns 0 before anything is written.
  EXPECT_EQ(expand_config_value("abc", nullptr, 4), 0);
  EXPECT_EQ(expand_config_value("abc", out, 0), 0);
}

TEST(MenuFileNames, NeedSixCharactersEndingInJson) {
  // Six characters is the minimum: ".json" alone fails, and the suffix check is case sensitive and
  // anchored at the end.
  const std::vector<std::pair<const char*, int>> cases = {
      {"a.json", 1}, {"menu.json", 1}, {".json", 0}, {"menu.JSON", 0},
      {"menu.json.bak", 0}, {"a.jsonx", 0}, {"json", 0}, {"", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(has_json_suffix(name), expected) << name;
  EXPECT_EQ(has_json_suffix(nullptr), 0);
}

}  // namespace
