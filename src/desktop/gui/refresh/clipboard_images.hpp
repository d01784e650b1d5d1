#pragma once

// Clipboard pictures: reading one to paste into the send list, and putting an
// image file back on the clipboard.

#include <QImage>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::gui {

// The clipboard's picture: its image data, else the first local image file
// its file URLs name, decoded. None when it holds neither.
std::optional<QImage> read_clipboard_image();

struct PastedImage {
  // Set when the picture was refused or could not be stored: the message the
  // desktop shows.
  std::optional<Message> limit_message;  // "最多只能添加 5 张剪贴板图片。"
  std::optional<Message> error;          // "无法读取剪贴板图片：{0}" with the detail
  // The stored PNG and its thumbnail when it was kept.
  std::filesystem::path path;
  QImage thumbnail;
};

// Stores a pasted picture as "pending/clipboard-image-<time>-<unique>.png"
// under the application data folder, unless `listed_images` already reaches
// the limit of 5 or the picture is unusable.
PastedImage store_clipboard_image(const QImage& image, size_t listed_images,
                                  const std::filesystem::path& app_data_dir,
                                  const std::string& local_timestamp, const std::string& unique);

// The paste handler: takes the clipboard's picture into the send list as a
// clipboard image. False only when the clipboard holds no picture; a refused
// or failed paste sets the status message or the notice text and is true.
bool add_clipboard_image(AppState& state);

// Decodes the file and puts the picture on the clipboard (with the file's
// URL); an error text when either fails.
std::optional<std::string> copy_image_to_clipboard(const std::filesystem::path& path);

}  // namespace korva::desktop::gui
