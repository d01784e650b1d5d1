/*
 * Checks how a device name is cleaned and which environment variable supplies it. Cleaning trims,
 * drops control characters and cuts to 64 characters, and gives KorvaLine when nothing is left.
 */
#include "engine/common/device.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korva::engine::common {
namespace {

TEST(DeviceName, CleanTable) {
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "\xe4\xb8\xad";  // 70 CJK characters
  std::string cut;
  // The cut counts characters, not bytes: 70 characters of 3 bytes (210 bytes) become 64 (192
  // bytes).
  for (int i = 0; i < 64; ++i) cut += "\xe4\xb8\xad";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Office PC \n", "Office PC"},
      {"a \x01", "a "},  // trimming comes before dropping controls
      {"\x01\x02\x7f", "KorvaLine"},
      {"\x01 \x02", " "},  // the space is inside, so trimming keeps it
      {"", "KorvaLine"},
      {"   ", "KorvaLine"},
      {long_name, cut},
      {std::string(10, '\x01') + std::string(70, 'x'), std::string(64, 'x')},
      {"Tab\tName", "TabName"},
  };
  // Controls go before the cut: ten of them ahead of 70 x's still leave 64 x's, where cutting
  // first would leave 54.
  for (const auto& c : cases) EXPECT_EQ(clean_device_name(c.in), c.out) << c.in;
}

TEST(DeviceName, EnvironmentSources) {
  struct Case {
    std::optional<std::string> device, computer, host;
    std::string expected;
  } cases[] = {
      {"Laptop", "PC1", "host1", "Laptop"},
      {"   ", "PC1", "host1", "PC1"},             // blank override falls through
      {"\x01\x02", "PC1", "host1", "KorvaLine"},  // not blank, cleans to nothing
      {std::nullopt, " ", "host1", "KorvaLine"},  // blank COMPUTERNAME stops there
      {std::nullopt, std::nullopt, "host1", "host1"},
      {"bad\xff", "PC1", "host1", "PC1"},  // not valid Unicode
      {std::nullopt, "bad\xff", "host1", "host1"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    auto put = [&](const char* name, const std::optional<std::string>& v) {
      if (v) {
        env.set(name, *v);
      } else {
        // Variables absent from a case are removed, so values of the machine running the test
        // cannot decide the result.
        env.unset(name);
      }
    };
    put("KORVA_DEVICE_NAME", c.device);
    put("COMPUTERNAME", c.computer);
    put("HOSTNAME", c.host);
    EXPECT_EQ(device_name(), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace korva::engine::common
