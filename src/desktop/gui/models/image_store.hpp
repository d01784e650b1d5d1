#pragma once

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korva::desktop::models {

// The name the image provider is registered under: "image://korva/<key>".
inline constexpr const char* kImageProviderId = "korva";

// Images shown by QML (previews, shell icons) by content key. A key depends
// only on the pixels, so an unchanged image keeps its URL across refreshes
// and the views never load it again. Entries not asked for recently are
// dropped once the byte budget is exceeded. Thread-safe: the provider may be
// asked from the toolkit's image loading threads.
class ImageStore {
 public:
  explicit ImageStore(std::size_t byte_budget = std::size_t{256} << 20);

  // "image://korva/<key>" for a non-null image (which is kept), "" otherwise.
  QString url_for(const QImage& image);
  // The image stored under `key`; a null image when unknown or dropped.
  QImage image(const QString& key) const;

  std::size_t size() const;
  std::size_t bytes() const;

  // The content key of an image (format, size and a hash of the pixels).
  static QString content_key(const QImage& image);

 private:
  struct Entry {
    QImage image;
    std::list<QString>::iterator lru;
  };
  void evict_locked();

  mutable std::mutex mutex_;
  std::size_t byte_budget_;
  std::size_t bytes_ = 0;
  std::unordered_map<QString, Entry> entries_;
  // Most recently used first.
  std::list<QString> lru_;
  // Keys of image instances already hashed, by QImage::cacheKey().
  std::unordered_map<qint64, QString> known_instances_;
};

// Serves an ImageStore to QML.
class ImageProvider : public QQuickImageProvider {
 public:
  explicit ImageProvider(std::shared_ptr<ImageStore> store);
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

 private:
  std::shared_ptr<ImageStore> store_;
};

}  // namespace korva::desktop::models
