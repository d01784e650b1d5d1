/*
 * Fits a picture's size into the thumbnail box, decides whether a clipboard picture's stated size
 * is covered by its bytes, and names its PNG file. The three functions work on their arguments
 * alone and do not call each other. Sizing and checking share one ceiling, the largest 32-bit
 * value.
 */
#include "desktop/base/refresh/image_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva::desktop::refresh {

namespace {
constexpr uint64_t kMaxSide = std::numeric_limits<uint32_t>::max();

uint64_t clamp_side(double v) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 1; casting it
  // below would be undefined.
  if (!(v >= 1.0)) return 1;
  if (v >= static_cast<double>(kMaxSide)) return kMaxSide;
  return static_cast<uint64_t>(v);
}
}  // namespace

PixelSize thumbnail_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return {};
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // The smaller ratio keeps both sides inside the box: 100 x 1000 gives min(3.2, 0.18), so 18 x
  // 180.
  const double factor = std::min(kThumbnailWidth / w, kThumbnailHeight / h);
  uint64_t nw = clamp_side(std::round(w * factor));
  uint64_t nh = clamp_side(std::round(h * factor));
  // A side that hit the ceiling takes the other one along by the ratio.
  if (nw == kMaxSide && w * factor > kMaxSide) nh = clamp_side(std::round(kMaxSide * h / w));
  if (nh == kMaxSide && h * factor > kMaxSide) nw = clamp_side(std::round(kMaxSide * w / h));
  return {nw, nh};
}

std::optional<std::string> clipboard_image_problem(uint64_t width, uint64_t height,
                                                   uint64_t pixel_bytes) {
  if (width > kMaxSide) return "剪贴板图片宽度无效";
  if (height > kMaxSide) return "剪贴板图片高度无效";
  if (width == 0 || height == 0) return "剪贴板图片尺寸无效";
  if (pixel_bytes == 0) return "剪贴板图片数据无效";
  // Up to 2^66: computed wide so a huge size cannot wrap past the check.
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * 4 * height;
  // A pixel takes four bytes, so 10 x 10 needs 400; a longer buffer passes.
  if (needed > pixel_bytes) return "剪贴板图片数据无效";
  return std::nullopt;
}

std::string clipboard_image_file_name(std::string_view local_timestamp, std::string_view unique) {
  std::string name = "clipboard-image-";
  name += local_timestamp;
  name += '-';
  name += unique;
  name += ".png";
  return name;
}

}  // namespace korva::desktop::refresh
