/*
 * Moves pictures between the system clipboard, the pending folder and the send list. A paste reads
 * the clipboard, counts the pictures already listed, stores a PNG and then adds a row for it, with
 * refusals and failures carried back in PastedImage. Copying goes the other way, from an image
 * file to the clipboard.
 */
#include "desktop/gui/refresh/clipboard_images.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "desktop/base/refresh/image_rules.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "desktop/gui/refresh/qt_images.hpp"

namespace korva::desktop::gui {

namespace fs = std::filesystem;

namespace {
bool is_image_name(const QString& name) {
  // The text after the last dot is compared in lower case, so "photo.JPG" passes as "jpg". This
  // only filters names; decoding decides whether the file really is a picture.
  static const QStringList kExt = {"png",  "jpg", "jpeg", "gif", "bmp",
                                   "webp", "tif", "tiff", "ico"};
  return kExt.contains(name.section('.', -1).toLower());
}
}  // namespace

std::optional<QImage> read_clipboard_image() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return std::nullopt;
  const QMimeData* data = clipboard->mimeData();
  if (data == nullptr) return std::nullopt;
  if (data->hasImage()) {
    QImage image = qvariant_cast<QImage>(data->imageData());
    // Image data that does not convert to a picture falls through to the file URLs.
    if (!image.isNull()) return image;
  }
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile() || !is_image_name(url.fileName())) continue;
      QImage image = decode_image_file(fs::path(url.toLocalFile().toStdString()));
      if (!image.isNull()) return image;
    }
  }
  return std::nullopt;
}

PastedImage store_clipboard_image(const QImage& image, size_t listed_images,
                                  const fs::path& app_data_dir, const std::string& local_timestamp,
                                  const std::string& unique) {
  PastedImage out;
  // Tested before any conversion or disk work, so a refused picture leaves no file behind.
  if (listed_images >= refresh::kMaxClipboardImages) {
    out.limit_message = ui_message("最多只能添加 5 张剪贴板图片。");
    return out;
  }
  const auto fail = [&](const std::string& detail) {
    out.error = ui_message("无法读取剪贴板图片：{0}", {detail});
    return out;
  };
  // Four bytes per pixel whatever the source format, so the size checked below follows from the
  // dimensions: 1920 by 1080 gives 8,294,400 bytes.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  if (auto problem = refresh::clipboard_image_problem(
          static_cast<uint64_t>(std::max(0, rgba.width())),
          static_cast<uint64_t>(std::max(0, rgba.height())),
          static_cast<uint64_t>(std::max<qsizetype>(0, rgba.sizeInBytes())))) {
    return fail(*problem);
  }
  const fs::path dir = app_data_dir / "pending";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  const fs::path path = dir / refresh::clipboard_image_file_name(local_timestamp, unique);
  if (!rgba.save(QString::fromStdString(path.string()), "PNG")) {
    return fail("could not write " + path.string());
  }
  // Set only once the file is written, so a result with a message has an empty path and no
  // thumbnail.
  out.path = path;
  out.thumbnail = scale_to_thumbnail(rgba);
  return out;
}

bool add_clipboard_image(AppState& state) {
  const std::optional<QImage> image = read_clipboard_image();
  if (!image) return false;
  size_t listed = 0;
  // Only image items count towards the limit: four pictures and ten files still leave room for a
  // fifth picture.
  for (const auto& item : state.send_items) listed += item.kind == ItemKind::Image ? 1 : 0;
  PastedImage pasted =
      store_clipboard_image(*image, listed, state.app_data_dir, file_timestamp(), new_unique_id());
  if (pasted.limit_message) {
    set_status_message(state, *pasted.limit_message);
  } else if (pasted.error) {
    state.notice = *pasted.error;
  } else {
    build_attachment_row(state, pasted.path, ItemKind::Image, true);
    state.status = ui_message("已从剪贴板添加图片");
  }
  return true;
}

std::optional<std::string> copy_image_to_clipboard(const fs::path& path) {
  const QImage image = load_image_for_preview(path);
  if (image.isNull()) return std::string("The image could not be decoded.");
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return std::string("Could not write the image to the clipboard");
  // Created after the checks above, so the early returns have nothing to free; setMimeData then
  // hands ownership to the clipboard.
  auto* data = new QMimeData;
  data->setImageData(image);
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
  clipboard->setMimeData(data);
  return std::nullopt;
}

}  // namespace korva::desktop::gui
