/*
 * Runs the program to its end and builds the exact text that a test then compares with the
 * captured output. The banner contains the child's process id, so a test calls run_korva first and
 * passes the pid of its result to the helpers that build the expected lines. The temporary folder
 * and the file helpers serve tests whose runs read or write files.
 */
#pragma once

// Shared by the cli_*_test.cpp process tests: runs korva-line and splits what
// it printed into the start-up lines and the rest.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "p2p/version.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace korva::test::cli {

// A final newline adds no empty last line, but blank lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// korva-line with KORVA_TRACE unset unless `options` sets it.
inline ProcessResult run_korva(const std::vector<std::string>& args, ProcessOptions options = {}) {
  // The options were taken by value, so this changes only the copy used for this run.
  if (!options.env.count("KORVA_TRACE")) options.unset_env.push_back("KORVA_TRACE");
  if (!options.stdin_text) options.stdin_text = std::string();
  return run_process(korva_line_binary(), args, options);
}

// The version is written out here and must change together with the program's. The architecture is
// that of the test build, so both have to be built for the same one.
inline std::string banner_for(pid_t pid) {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return "korva-line 1.0.4 | os=linux arch=" + std::string(arch) + " pid=" + std::to_string(pid) +
         " | " + p2p::p2p_library_versions();
}

inline std::string diagnostics_line(std::string_view filter = kVerboseLogFilter) {
  return "diagnostics: trace filter=" + std::string(filter);
}

// The start-up lines of a run without "--log" and with KORVA_TRACE unset.
inline std::vector<std::string> startup_lines(pid_t pid) {
  // The order matters, since tests compare the whole list.
  return {diagnostics_line(), banner_for(pid)};
}

inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Compared as a whole with standard error, so every space and the final newline count.
inline constexpr const char* kUsage =
    "usage:\n"
    "  korva-line host --room-code <CODE> [--tries N] [--probe-secs N] [--observe-secs N] "
    "[--bind-port PORT] [--no-relay] [--relay-url URL]... [--rendezvous-url URL] [--log FILE]\n"
    "  korva-line pull --room <CODE> [--out DIR] [--bind-port PORT] [--no-relay] "
    "[--relay-url URL]... [--rendezvous-url URL] [--log FILE]\n"
    "  korva-line recv [--out DIR] [--bind-port PORT] [--no-relay] [--relay-url URL]... [--loop] "
    "[--claim CODE] [--identity-code CODE] [--identity-token TOKEN] [--manual-accept] "
    "[--log FILE]\n"
    "  korva-line send <ticket> <file-or-folder> [<file-or-folder> ...] [--text-file PATH] "
    "[--image PATH] [same options]\n";

// A fresh empty folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the string must be writable and is stored
    // only after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "korva-cli-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty, so a test that expects an empty file must check
// separately that it exists.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
  // Existing content is replaced, and the temporary stream closes at the end of the statement,
  // before a child is started.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace korva::test::cli
