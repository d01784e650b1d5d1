// The command-line tool with test hooks: KORVA_TEST_FEED_URL names the
// announcement feed's base URL and KORVA_TEST_FEED_CA_FILE a PEM certificate
// to trust for it; KORVA_TEST_BLOCK_DIRECT=1 drops every direct UDP datagram,
// so transfers go through the relay; KORVA_TEST_SHRINK_DURING_COPY=N cuts the
// first origin file whose snapshot copy passes its first chunk to N bytes,
// once; KORVA_TEST_NAME_LIMIT=N makes every folder take names of at most N
// bytes.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "engine/announce/poller.hpp"
#include "engine/cli/run_cli.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/send/manifest.hpp"
#include "p2p/endpoint.hpp"

namespace {

korva::Task<void> run(std::vector<std::string> args) {
  try {
    co_await korva::engine::cli::run_cli(std::move(args));
  } catch (const std::exception& e) {
    korva::emit_output_line("ERROR: " + korva::Error::from(e).full_text());
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  korva::engine::announce::FeedOverride feed;
  if (auto url = korva::env_var("KORVA_TEST_FEED_URL")) feed.base_url = *url;
  if (auto ca = korva::env_var("KORVA_TEST_FEED_CA_FILE")) {
    std::ifstream in(*ca, std::ios::binary);
    feed.extra_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
  }
  korva::engine::announce::set_feed_override(std::move(feed));
  if (korva::env_var("KORVA_TEST_BLOCK_DIRECT") == "1") korva::p2p::block_direct_paths_for_tests();
  if (auto limit = korva::env_var("KORVA_TEST_NAME_LIMIT")) {
    korva::engine::common::limit_names_for_tests(std::stoul(*limit));
  }

  if (auto shrink = korva::env_var("KORVA_TEST_SHRINK_DURING_COPY")) {
    const auto to = static_cast<off_t>(std::stoll(*shrink));
    korva::engine::send::set_snapshot_copy_hook_for_tests(
        [to, done = std::make_shared<std::atomic<bool>>(false)](const std::string& origin,
                                                                uint64_t) {
          if (!done->exchange(true) && ::truncate(origin.c_str(), to) != 0) std::abort();
        });
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  korva::Runtime runtime;
  try {
    runtime.block_on(run(std::move(args)));
  } catch (const std::exception&) {
    status = 1;
  }
  runtime.shutdown();
  korva::flush_output();
  return status;
}
