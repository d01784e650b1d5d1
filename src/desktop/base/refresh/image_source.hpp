#pragma once

#include <filesystem>

#include "desktop/base/util/row_image.hpp"

namespace korva::desktop::refresh {

// Where the rows get their pictures: the desktop's side supplies them (file
// type icons from the icon theme, decoded thumbnails).
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The icon of a file's type or of a folder, cached by the source; null when
  // there is none.
  virtual RowImageRef file_icon(const std::filesystem::path& path, bool folder) = 0;
  // The picture scaled to fit 320 x 180; null when the file does not decode.
  virtual RowImageRef thumbnail(const std::filesystem::path& path) = 0;
};

}  // namespace korva::desktop::refresh
