#pragma once

// A small file system of the test's own: a tmpfs at `at`, in a mount
// namespace of the calling thread (which the processes it starts inherit);
// unmounted again at the end. As "ramfs" it has no size limit and refuses
// writes past the page cache (O_DIRECT).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korva::test {

struct SmallDisk {
  std::filesystem::path at;
  std::string refused;  // why it could not be made here
  // `size` as tmpfs takes it: "1m", "4m"; `type` "tmpfs" or "ramfs". Each
  // path of `keep` (a folder or a file) that the new file system covers is
  // bound back in at its place: a disk made where the checkout or the test's
  // own folder may live (/tmp, /var/tmp) keeps the executable it starts and
  // the folder it works in.
  explicit SmallDisk(std::filesystem::path where, const std::string& size = "1m",
                     const std::string& type = "tmpfs",
                     const std::vector<std::filesystem::path>& keep = {})
      : at(std::move(where)) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + size + ",mode=0700";
    if (::unshare(CLONE_NEWNS) != 0) {
      refused = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused = std::string("private mounts: ") + std::strerror(errno);
      return;
    }
    // Opened in this namespace: a bind takes mounts of its own namespace only.
    std::vector<int> kept;
    for (const auto& path : keep) kept.push_back(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (::mount(type.c_str(), at.c_str(), type.c_str(), 0, options.c_str()) != 0) {
      refused = type + ": " + std::strerror(errno);
    } else {
      mounted_ = true;
      for (size_t i = 0; i < keep.size() && refused.empty(); ++i) bind_back(keep[i], kept[i]);
    }
    for (const int fd : kept) {
      if (fd >= 0) ::close(fd);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

 private:
  // Binds what `fd` was opened on back at `path`, when the new file system hid it.
  void bind_back(const std::filesystem::path& path, int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      refused = "cannot keep " + path.string() + ": it cannot be opened";
      return;
    }
    if (std::filesystem::exists(path)) return;  // not under this file system
    if (S_ISDIR(st.st_mode)) {
      std::filesystem::create_directories(path);
    } else {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path).close();  // a place to bind the file over
    }
    const std::string from = "/proc/self/fd/" + std::to_string(fd);
    if (::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refused = "bind " + path.string() + ": " + std::strerror(errno);
    }
  }

  bool mounted_ = false;
};

}  // namespace korva::test
