// A stand-in transfer child for the desktop's job tests. It replays the
// script named by KORVA_FAKE_SCRIPT and records its arguments, its KORVA_*
// environment and the control lines it reads into KORVA_FAKE_RECORD.
//
// Script lines: "out TEXT", "err TEXT" (\t and \r written as escapes),
// "raw HEX", "big N" (a line of N bytes), "bigrequest N [HEAD]" (a request
// line with N bytes after its tab, HEAD first), "await WORD" (read standard input until that
// line), "awaitprefix WORD" (until a line that starts with it), "sleep MS",
// "hang" (never reads or ends by itself), "exit CODE", "die" (killed by a
// signal).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::ofstream record;

void note(const std::string& what, const std::string& text) {
  record << what << '\t' << text << '\n';
  record.flush();
}

void write_fd(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      out += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_path = std::getenv("KORVA_FAKE_SCRIPT");
  const char* record_path = std::getenv("KORVA_FAKE_RECORD");
  if (record_path) record.open(record_path, std::ios::app);
  for (int i = 1; i < argc; ++i) note("arg", argv[i]);
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KORVA_", 6) == 0 && std::strncmp(*e, "KORVA_FAKE_", 11) != 0) {
      note("env", *e);
    }
  }
  // Last: a test that sees the pid finds the arguments and environment too.
  note("pid", std::to_string(::getpid()));
  std::ifstream script(script_path ? script_path : "");
  std::string line;
  while (std::getline(script, line)) {
    const auto space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (cmd == "out") {
      write_fd(1, unescape(rest) + "\n");
    } else if (cmd == "err") {
      write_fd(2, unescape(rest) + "\n");
    } else if (cmd == "raw") {
      std::string bytes;
      for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
      }
      write_fd(1, bytes);
    } else if (cmd == "big") {
      write_fd(1, std::string(std::stoul(rest), 'x') + "\n");
    } else if (cmd == "bigrequest") {
      const auto gap = rest.find(' ');
      const std::string head = gap == std::string::npos ? "" : rest.substr(gap + 1);
      const size_t size = std::stoul(rest.substr(0, gap));
      write_fd(1, "INCOMING_REQUEST\t" + head + std::string(size - head.size(), 'A') + "\n");
    } else if (cmd == "await" || cmd == "awaitprefix") {
      std::string input;
      bool found = false;
      while (std::getline(std::cin, input)) {
        note("stdin", input);
        if (cmd == "await" ? input == rest : input.starts_with(rest)) {
          found = true;
          break;
        }
      }
      if (!found) return 3;
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (cmd == "hang") {
      while (true) ::pause();
    } else if (cmd == "exit") {
      return std::stoi(rest);
    } else if (cmd == "die") {
      ::kill(::getpid(), SIGKILL);
    }
  }
  return 0;
}
