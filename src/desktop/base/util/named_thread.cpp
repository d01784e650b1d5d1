/*
 * Runs a function on a detached thread that names itself first; an exception leaving the function
 * would end the program.
 */
#include "desktop/base/util/named_thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "core/error.hpp"

namespace korva::desktop {

void start_named_thread(std::string_view name, std::function<void()> body) {
  // Linux refuses longer names outright instead of cutting them.
  std::string short_name(name.substr(0, 15));
  try {
    std::thread thread([short_name, body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), short_name.c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    throw Error("could not start thread " + std::string(name) + ": " + e.what(), e.code());
  }
}

}  // namespace korva::desktop
