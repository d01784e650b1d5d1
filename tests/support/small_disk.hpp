#pragma once

// A small file system of the test's own: a tmpfs at `at`, in a mount
// namespace of the calling thread (which the processes it starts inherit);
// unmounted again at the end. As "ramfs" it has no size limit and refuses
// writes past the page cache (O_DIRECT).

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace korva::test {

struct SmallDisk {
  std::filesystem::path at;
  std::string refused;  // why it could not be made here
  // `size` as tmpfs takes it: "1m", "4m"; `type` "tmpfs" or "ramfs".
  explicit SmallDisk(std::filesystem::path where, const std::string& size = "1m",
                     const std::string& type = "tmpfs")
      : at(std::move(where)) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + size + ",mode=0700";
    if (::unshare(CLONE_NEWNS) != 0) {
      refused = std::string("unshare: ") + std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused = std::string("private mounts: ") + std::strerror(errno);
    } else if (::mount(type.c_str(), at.c_str(), type.c_str(), 0, options.c_str()) != 0) {
      refused = type + ": " + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (refused.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
};

}  // namespace korva::test
