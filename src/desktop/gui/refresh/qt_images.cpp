/*
 * Turns paths into pictures for list rows and previews. An icon request goes through a cache, then
 * the icon theme, then Qt's own file-icon provider, and ends at a painted built-in icon, so a
 * desktop without a theme still gets a picture. Thumbnails and previews share one decoder, and the
 * thumbnail path adds scaling. A null image passed from step to step is the sign of failure.
 */
#include "desktop/gui/refresh/qt_images.hpp"

#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include "desktop/base/refresh/image_rules.hpp"
#include "desktop/gui/models/row_convert.hpp"

namespace korva::desktop::gui {

namespace fs = std::filesystem;

namespace {

QString qt_path(const fs::path& path) { return QString::fromStdString(path.string()); }

// A null result is what lets file_icon move on to its next source, so an icon with nothing to draw
// has to end as a null image and not as a blank one.
QImage icon_image(const QIcon& icon) {
  if (icon.isNull()) return {};
  QImage image =
      icon.pixmap(kFileIconSize, kFileIconSize).toImage().convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  // QIcon::pixmap may return fewer pixels than asked for, so a 16 x 16 icon is enlarged to 32 x
  // 32. The aspect ratio is kept: 16 x 8 becomes 32 x 16, not a square.
  if (image.size() != QSize(kFileIconSize, kFileIconSize)) {
    image =
        image.scaled(kFileIconSize, kFileIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

QImage builtin_kind_icon(bool folder) {
  QImage image(kFileIconSize, kFileIconSize, QImage::Format_RGBA8888);
  // A new QImage holds uninitialised pixels, and the shapes below don't cover the whole square.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (folder) {
    p.setPen(QColor(0xB4, 0x83, 0x1F));
    p.setBrush(QColor(0xF2, 0xC1, 0x4E));
    QPainterPath shape;
    shape.moveTo(3, 8);
    shape.lineTo(12, 8);
    shape.lineTo(15, 11);
    shape.lineTo(29, 11);
    shape.lineTo(29, 26);
    shape.lineTo(3, 26);
    shape.closeSubpath();
    p.drawPath(shape);
  } else {
    p.setPen(QColor(0x64, 0x74, 0x8B));
    p.setBrush(QColor(0xF8, 0xFA, 0xFC));
    QPainterPath shape;
    shape.moveTo(7, 3);
    shape.lineTo(20, 3);
    shape.lineTo(26, 9);
    shape.lineTo(26, 29);
    shape.lineTo(7, 29);
    shape.closeSubpath();
    p.drawPath(shape);
    // These two lines draw the folded corner inside the cut that runs from (20, 3) to (26, 9).
    p.drawLine(QPointF(20, 3), QPointF(20, 9));
    p.drawLine(QPointF(20, 9), QPointF(26, 9));
  }
  return image;
}

refresh::RowImageRef ThemeIconSource::file_icon(const fs::path& path, bool folder) {
  // Folders share one icon; files one per extension (lower-cased).
  const QString ext = QFileInfo(qt_path(path.filename())).suffix().toLower();
  // Only the last suffix counts: "A.TXT" gives "file.txt", "a.tar.gz" gives "file.gz", and a name
  // without a suffix gives "file.". The folder key starts with a slash, so it can't match a file
  // key.
  const QString key = folder ? QStringLiteral("/folder") : QStringLiteral("file.") + ext;
  if (auto it = icons_.constFind(key); it != icons_.constEnd()) return *it;
  ++icons_drawn_;
  QImage image;
  if (folder) {
    image = icon_image(QIcon::fromTheme(QStringLiteral("folder")));
    if (image.isNull())
      image = icon_image(QAbstractFileIconProvider().icon(QAbstractFileIconProvider::Folder));
  } else {
    // The type from the name alone: no file is opened or read.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    image = icon_image(QIcon::fromTheme(type.iconName()));
    if (image.isNull()) image = icon_image(QIcon::fromTheme(type.genericIconName()));
    if (image.isNull())
      image = icon_image(QAbstractFileIconProvider().icon(QAbstractFileIconProvider::File));
  }
  if (image.isNull()) image = builtin_kind_icon(folder);
  refresh::RowImageRef ref = models::make_row_image(std::move(image));
  // The built-in fallback is kept as well, so a type the theme doesn't know isn't looked up again.
  icons_.insert(key, ref);
  return ref;
}

refresh::RowImageRef ThemeIconSource::thumbnail(const fs::path& path) {
  return models::make_row_image(load_image_thumbnail(path));
}

QImage decode_image_file(const fs::path& path) {
  QImageReader reader(qt_path(path));
  // The format comes from the content; the extension may lie.
  reader.setDecideFormatFromContent(true);
  // Applies the orientation stored in the picture before its size is read, so a photo marked as
  // turned by 90 degrees is measured with its sides already swapped.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  return image;
}

QImage scale_to_thumbnail(const QImage& image) {
  if (image.isNull()) return {};
  const auto size = refresh::thumbnail_size(static_cast<uint64_t>(image.width()),
                                            static_cast<uint64_t>(image.height()));
  // The rule works in 64 bits but QImage takes int, so each side is limited before the cast.
  const auto w = static_cast<int>(std::min<uint64_t>(size.width, INT32_MAX));
  const auto h = static_cast<int>(std::min<uint64_t>(size.height, INT32_MAX));
  // thumbnail_size has already settled both sides, so Qt must not fit the ratio a second time.
  return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGBA8888);
}

QImage load_image_thumbnail(const fs::path& path) {
  return scale_to_thumbnail(decode_image_file(path));
}

QImage load_image_for_preview(const fs::path& path) {
  QImage image = decode_image_file(path);
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace korva::desktop::gui
