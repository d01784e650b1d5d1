#pragma once

// Just enough of the X11 protocol to find a test's windows by name, read
// whether they are mapped and send them what a window manager would. Speaks
// to an X server started by the test over its local socket, without
// authorization.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korva::test {

class X11Client {
 public:
  // Connects to display ":N"; throws std::runtime_error when it cannot.
  explicit X11Client(const std::string& display);
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  uint32_t root() const { return root_; }
  uint32_t intern_atom(const std::string& name);
  std::vector<uint32_t> children(uint32_t window);
  // The property's bytes; none when the window does not have it (or is gone).
  std::optional<std::string> property(uint32_t window, uint32_t atom);
  // The top-level windows whose WM_NAME is `name`.
  std::vector<uint32_t> find_windows(const std::string& name);
  // GetWindowAttributes' map state: 0 unmapped (or gone), 1 unviewable, 2 viewable.
  int map_state(uint32_t window);
  // A window manager's close request: WM_PROTOCOLS / WM_DELETE_WINDOW.
  void request_close(uint32_t window);

 private:
  // Sends one request and returns its reply (for a request without one, the
  // reply of a request sent behind it); none when the window it named is
  // gone. Other errors throw.
  std::optional<std::string> round_trip(const std::string& request, bool has_reply);
  void write_all(const std::string& bytes);
  std::string read_exactly(size_t n);

  int fd_ = -1;
  uint16_t sequence_ = 0;
  uint32_t root_ = 0;
};

}  // namespace korva::test
