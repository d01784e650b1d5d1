/*
 * Runs the rendezvous binary as a child process and learns its real port from what it prints. The
 * constructor spawns the child with standard output on a pipe, waits up to about 20 seconds for a
 * first line, and takes from it the port that base_url() uses. stop() ends and reaps the child,
 * and the destructor calls it too, so an earlier explicit stop() does no harm.
 */
#include "support/rendezvous_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/paths.hpp"

extern char** environ;

namespace korva::test {

RendezvousServer::RendezvousServer() : RendezvousServer(Options{}) {}

RendezvousServer::RendezvousServer(Options options) : options_(std::move(options)) {
  const std::string bin = korva_rendezvous_binary();
  if (bin.empty()) throw std::runtime_error("korva-rendezvous is not part of this build");
  // An IPv6 host needs brackets before the port: "::" with port 0 becomes "[::]:0".
  const std::string host = options_.listen_host.find(':') == std::string::npos
                               ? options_.listen_host
                               : "[" + options_.listen_host + "]";
  std::vector<std::string> args = {bin, "--listen", host + ":" + std::to_string(options_.port),
                                   "--db", options_.db};
  if (!options_.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", options_.tls_cert, "--tls-key", options_.tls_key});
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  int rc = ::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("could not start korva-rendezvous");
  }

  // Wait for "listening on HOST:PORT".
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the loop check the deadline again while the child is silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const std::string prefix = "listening on " + host + ":";
  auto at = out.find(prefix);
  if (at == std::string::npos) {
    stop();
    throw std::runtime_error("korva-rendezvous did not start: " + out);
  }
  port_ = static_cast<uint16_t>(std::stoul(out.substr(at + prefix.size())));
}

RendezvousServer::~RendezvousServer() { stop(); }

std::string RendezvousServer::base_url() const {
  return std::string(options_.tls_cert.empty() ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(port_);
}

void RendezvousServer::stop() {
  // Also keeps kill() from getting -1, which would signal every process we may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace korva::test
