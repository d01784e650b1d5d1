/*
 * Reads a descriptor as checked lines and turns a cancel line into a flag. next_line looks for a
 * line in the pending bytes first and awaits fill only when there is none, so bytes after a
 * newline wait for the next call. fill reads through asio, or through run_blocking when the
 * constructor could not set up the stream.
 */
#include "engine/common/stdin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "lines/lines.hpp"

namespace korva::engine::common {

namespace {
constexpr size_t kBufferSize = 8192;
}

StdinLineReader::StdinLineReader(asio::any_io_executor ex, int fd) : fd_(fd) {
  original_flags_ = ::fcntl(fd, F_GETFL);
  // The stream gets a duplicate, so closing it leaves the caller's descriptor open.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    blocking_reads_ = true;
    return;
  }
  boost::system::error_code ec;
  stream_.emplace(ex);
  stream_->assign(own, ec);
  if (ec) {
    ::close(own);
    stream_.reset();
    blocking_reads_ = true;
  }
}

StdinLineReader::~StdinLineReader() {
  // The stream is closed before the flags go back, so asio no longer uses the shared open file by
  // then.
  stream_.reset();
  // The descriptor shares its open file with our parent (a terminal, say):
  // leave it blocking as we found it.
  if (original_flags_ >= 0) ::fcntl(fd_, F_SETFL, original_flags_);
}

std::optional<std::string> StdinLineReader::take_line(bool at_end) {
  size_t nl = pending_.find('\n', scan_from_);
  std::string line;
  if (nl != std::string::npos) {
    line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    scan_from_ = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  } else if (at_end && !pending_.empty()) {
    line = std::move(pending_);
    pending_.clear();
    scan_from_ = 0;
  } else {
    // These bytes hold no newline: with "abc" pending, the next search starts at 3.
    scan_from_ = pending_.size();
    return std::nullopt;
  }
  // Checked per line, not per read, since a read may end in the middle of a character.
  if (!is_valid_utf8(line)) throw Error("stream did not contain valid UTF-8");
  return line;
}

Task<bool> StdinLineReader::fill() {
  std::array<char, kBufferSize> buf;
  size_t n = 0;
  if (blocking_reads_) {
    const int fd = fd_;
    auto got = co_await run_blocking([fd, &buf]() -> ssize_t {
      for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        // The error travels as a negative result because errno belongs to the thread that made the
        // call.
        return r < 0 ? -errno : r;
      }
    });
    if (got < 0) {
      throw Error("read standard input",
                  std::error_code(static_cast<int>(-got), std::system_category()));
    }
    n = static_cast<size_t>(got);
  } else {
    try {
      n = co_await stream_->async_read_some(asio::buffer(buf), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::eof) co_return false;
      throw;
    }
  }
  if (n == 0) co_return false;
  pending_.append(buf.data(), n);
  co_return true;
}

Task<std::optional<std::string>> StdinLineReader::next_line() {
  for (;;) {
    // Tried before the end is reported, so a last line without a newline is returned first and
    // nullopt on the following call.
    if (auto line = take_line(eof_)) co_return line;
    if (eof_) co_return std::nullopt;
    const bool filled = co_await fill();  // not inside the if: g++ 12
    if (!filled) eof_ = true;
  }
}

Task<void> watch_stdin_cancel(StdinLineReader& reader, WatchSender<bool> cancel) {
  for (;;) {
    std::optional<std::string> line;
    try {
      line = co_await reader.next_line();
    } catch (const Error&) {
      co_return;
    } catch (const boost::system::system_error&) {
      co_return;
    }
    if (!line) co_return;
    if (trim_unicode_whitespace(*line) == lines::kCancel) {
      // Stores nothing when nobody listens any more.
      cancel.send(true);
      co_return;
    }
  }
}

}  // namespace korva::engine::common
