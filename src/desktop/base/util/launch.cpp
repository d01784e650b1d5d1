/*
 * Starts other programs without a shell and without making the caller wait. Both public launchers
 * go through spawn, and a detached thread collects each child's exit status so that no zombie
 * process remains.
 */
#include "desktop/base/util/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace korva::desktop {

namespace {

// Gives -1 for an empty list or a failed start. The pointers lead into the strings of argv, which
// outlive the call; the closing null marks the end of the list.
pid_t spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

bool launch_detached(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return false;
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool open_with_desktop(const std::string& target) {
  // A leading "-" would be read as an option.
  return launch_detached({"xdg-open", target.starts_with('-') ? "./" + target : target});
}

std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes are taken as unsigned, so those above 127 give a valid index into kHex. A space (0x20)
  // becomes %20, and a two-byte UTF-8 letter becomes two such groups.
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void show_item_in_file_manager(const std::string& absolute_path) {
  std::thread([absolute_path] {
    // The path only reaches the call percent-encoded, so it cannot break out
    // of the quoted list.
    const pid_t pid = spawn(
        {"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
         "--object-path", "/org/freedesktop/FileManager1", "--method",
         "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(absolute_path) + "']", ""});
    int status = 0;
    // The pid test has to come first: waitpid with -1 would wait for any child and could take the
    // status of another launch.
    const bool shown = pid >= 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0;
    if (!shown) {
      const auto slash = absolute_path.find_last_of('/');
      // "/a/b.txt" opens "/a"; "/b.txt" and a path without a slash open "/".
      open_with_desktop(slash == std::string::npos || slash == 0 ? std::string("/")
                                                                 : absolute_path.substr(0, slash));
    }
  }).detach();
}

}  // namespace korva::desktop
