/*
 * Carries a failure as a chain of messages, outermost context first, plus an error code. Caught
 * exceptions are converted by from, and context builds a new Error with one more message in front
 * and the same code. The one-line text is joined at construction, while report lays the chain out
 * over several lines.
 */
#include "core/error.hpp"

#include <system_error>

namespace korva {

namespace {
std::string join_chain(const std::vector<std::string>& chain) {
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i) out += ": ";
    out += chain[i];
  }
  return out;
}
}  // namespace

Error::Error(std::string message) : Error(std::vector<std::string>{std::move(message)}, {}) {}

Error::Error(std::string message, std::error_code code)
    : Error(std::vector<std::string>{std::move(message)}, code) {}

Error::Error(std::vector<std::string> chain, std::error_code code)
    : chain_(std::move(chain)), code_(code) {
  // Keeps the chain non-empty, which report relies on when it reads the front.
  if (chain_.empty()) chain_.emplace_back("unknown error");
  text_ = join_chain(chain_);
}

Error Error::from(const std::exception& e) {
  // Copied whole, so its chain and code survive.
  if (auto* err = dynamic_cast<const Error*>(&e)) return *err;
  if (auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    // system_error's what() already holds "context: message"; keep it as one link.
    return Error(sys->what(), sys->code());
  }
  return Error(e.what());
}

Error Error::from(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined behaviour.
  if (!e) return Error("unknown error");
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return from(ex);
  } catch (...) {
    return Error("unknown error");
  }
}

Error Error::wrap(std::string context, const std::exception& cause) {
  return from(cause).context(std::move(context));
}

Error Error::wrap(std::string context, const std::exception_ptr& cause) {
  return from(cause).context(std::move(context));
}

Error Error::context(std::string context) const {
  std::vector<std::string> chain;
  chain.reserve(chain_.size() + 1);
  chain.push_back(std::move(context));
  chain.insert(chain.end(), chain_.begin(), chain_.end());
  return Error(std::move(chain), code_);
}

std::string Error::full_text() const { return text_; }

std::string Error::report() const {
  std::string out = "Error: " + chain_.front();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain_.size(); ++i) {
      out += "\n    ";
      // Causes are numbered only when there are several: a, b, c lists "0: b" and "1: c"; a, b
      // lists just "b".
      if (chain_.size() > 2) out += std::to_string(i - 1) + ": ";
      out += chain_[i];
    }
  }
  return out;
}

}  // namespace korva
