#pragma once

// Size and validity rules of clipboard images and thumbnails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva::desktop::refresh {

inline constexpr uint32_t kThumbnailWidth = 320;
inline constexpr uint32_t kThumbnailHeight = 180;
inline constexpr size_t kMaxClipboardImages = 5;

struct PixelSize {
  uint64_t width = 0;
  uint64_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Scales the picture to fit 320 x 180 (small pictures grow), each side
// rounded and at least 1 and at most 4294967295 (the other side then follows
// the ratio). A zero side gives {0, 0}.
PixelSize thumbnail_size(uint64_t width, uint64_t height);

// Why a clipboard picture of that size and pixel byte count is refused (the
// untranslated detail: "剪贴板图片宽度无效", "剪贴板图片高度无效",
// "剪贴板图片尺寸无效" or "剪贴板图片数据无效"); none when it is usable.
std::optional<std::string> clipboard_image_problem(uint64_t width, uint64_t height,
                                                   uint64_t pixel_bytes);

// "clipboard-image-<local %Y%m%d-%H%M%S>-<unique>.png"; `unique` is the
// desktop's "<unix ms>-<pid>-<counter>".
std::string clipboard_image_file_name(std::string_view local_timestamp, std::string_view unique);

}  // namespace korva::desktop::refresh
