#pragma once

// What an incoming batch finds on the receiver's disk already: the bytes its
// partial files hold, and the files of a folder a retry takes again. The
// free-space check counts only the rest, or a retry near a full disk would be
// refused for bytes it never writes again.

#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/transfer/stream_format.hpp"

namespace korva::engine::recv {

// Bytes of the batch's items that are in the output folder already, each
// item counted up to its size. Looks where planning will put each item: a
// top-level folder under a taken name goes back into it only where the plan
// would take that folder again (FolderResume::take_again), every other taken
// name is numbered. Only reads; never fails (what cannot be read counts
// nothing).
uint64_t bytes_already_held(const std::filesystem::path& out_dir,
                            std::span<const transfer::WireItem> items) noexcept;

}  // namespace korva::engine::recv
