#pragma once

// What the sender is told of a receive that failed on our side: the error's
// text with every path under the receive folder (or the messages folder)
// named relative to it, so that a peer never learns where our folders are.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace korva::engine::recv {

// The error's full text with paths under `out_dir` or the messages folder
// relative to that folder; the folder itself reads "the receive folder"
// ("the messages folder").
std::string failure_text_for_peer(const Error& error, const std::filesystem::path& out_dir);

}  // namespace korva::engine::recv
