/*
 * Renders source locations, I/O failures and chains of causes as text, and builds an IoError from
 * a system code or as a timeout with the caller's wording.
 */
#include "portmap/error_base.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace korva::portmap {

std::string render_meta(const Meta& meta) {
  return fmt::format("{}:{}:{}", meta.file_name(), meta.line(), meta.column());
}

IoError IoError::from(std::error_code ec) { return IoError{ec, ec.message()}; }

IoError IoError::timed_out(std::string text) {
  return IoError{std::make_error_code(std::errc::timed_out), std::move(text)};
}

std::string IoError::debug_alt() const {
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", code.message(), text);
}

std::string render_report(const std::vector<std::string>& chain) {
  // Without any message there is no outer error to print.
  if (chain.empty()) return "Error: unknown";
  return Error(chain, {}).report();
}

}  // namespace korva::portmap
