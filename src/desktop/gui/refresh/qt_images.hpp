#pragma once

// Pictures from the Qt side: file-type icons from the icon theme and decoded
// thumbnails and previews.

#include <QHash>
#include <QImage>
#include <QString>
#include <filesystem>
#include <optional>

#include "desktop/base/refresh/image_source.hpp"

namespace korva::desktop::gui {

inline constexpr int kFileIconSize = 32;

// The icon of a file's type or of a folder at 32 x 32: the icon theme's icon
// for the type (by MIME type, then the generic icon), the file-icon provider's
// icon, or a built-in icon per kind. File icons are kept per extension (and
// per folder flag), so a refresh asks the theme once per type.
class ThemeIconSource final : public refresh::ImageSource {
 public:
  refresh::RowImageRef file_icon(const std::filesystem::path& path, bool folder) override;
  refresh::RowImageRef thumbnail(const std::filesystem::path& path) override;

  // How many icons were drawn (cache misses).
  int icons_drawn() const { return icons_drawn_; }

 private:
  QHash<QString, refresh::RowImageRef> icons_;
  int icons_drawn_ = 0;
};

// The built-in icon of a kind, drawn once: "folder" or "file".
QImage builtin_kind_icon(bool folder);

// Decodes a picture by its content (not its extension); null on failure.
QImage decode_image_file(const std::filesystem::path& path);
// Decoded and scaled to fit 320 x 180, RGBA; null on failure.
QImage load_image_thumbnail(const std::filesystem::path& path);
// Decoded at full size, RGBA; null on failure.
QImage load_image_for_preview(const std::filesystem::path& path);
// A picture scaled by the thumbnail rule, RGBA.
QImage scale_to_thumbnail(const QImage& image);

}  // namespace korva::desktop::gui
