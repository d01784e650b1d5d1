#pragma once

#include <memory>

namespace korva::desktop::refresh {

// An image a row shows (an icon, a thumbnail, a clipboard picture). The
// desktop's side makes them; the rows only carry the handle. Two rows show
// the same image when they hold the same handle, so a cached image never
// makes a row look changed.
class RowImage {
 public:
  virtual ~RowImage() = default;
};
using RowImageRef = std::shared_ptr<const RowImage>;

}  // namespace korva::desktop::refresh
