#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace korva::engine::common {

// Standard input (or another descriptor) read as lines through an 8192-byte
// buffer. A line ends at "\n"; the "\n" and one "\r" before it are removed; a
// last line without "\n" counts. Only one task reads at a time; it can hand
// the reader on to another.
class StdinLineReader {
 public:
  explicit StdinLineReader(asio::any_io_executor ex, int fd = 0);
  ~StdinLineReader();
  StdinLineReader(const StdinLineReader&) = delete;
  StdinLineReader& operator=(const StdinLineReader&) = delete;

  // The next line; nullopt at end of input. Throws korva::Error on a read
  // error or a line that is not valid UTF-8. A cancelled wait loses nothing
  // that was not read yet.
  Task<std::optional<std::string>> next_line();

 private:
  std::optional<std::string> take_line(bool at_end);
  // Reads once more into the buffer; false at end of input.
  Task<bool> fill();

  int fd_;
  int original_flags_ = -1;
  std::optional<asio::posix::stream_descriptor> stream_;
  bool blocking_reads_ = false;
  std::string pending_;
  size_t scan_from_ = 0;
  bool eof_ = false;
};

// Turns the control line "CANCEL" (white space around it ignored) into the
// cancel flag: stores true when a reader of the flag still exists, then ends.
// Ends quietly at end of input or on a read error; the flag's writing side
// is released when it returns.
Task<void> watch_stdin_cancel(StdinLineReader& reader, WatchSender<bool> cancel);

}  // namespace korva::engine::common
