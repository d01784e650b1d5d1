/*
 * Keeps images in memory under keys derived from their pixels and hands them to QML through
 * provider URLs. url_for stores an image, or finds it again, and returns its URL; the key in that
 * URL later reaches requestImage, which reads the same store. One mutex guards the entries, the
 * recency list and the byte count, which change together.
 */
#include "desktop/gui/models/image_store.hpp"

#include <QHashFunctions>

namespace korva::desktop::models {
namespace {

// Hashing a new instance is the expensive part; instances seen before are
// looked up by cacheKey. The memo is dropped wholesale when it grows large.
constexpr std::size_t kMaxKnownInstances = 4096;

std::size_t image_bytes(const QImage& image) {
  return static_cast<std::size_t>(image.sizeInBytes());
}

}  // namespace

ImageStore::ImageStore(std::size_t byte_budget) : byte_budget_(byte_budget) {}

QString ImageStore::content_key(const QImage& image) {
  const auto* bits = image.constBits();
  const auto length = static_cast<std::size_t>(image.sizeInBytes());
  // Two independent 64-bit hashes make an accidental collision negligible.
  const auto h1 = static_cast<quint64>(qHashBits(bits, length, 0x9e3779b9U));
  const auto h2 = static_cast<quint64>(qHashBits(bits, length, 0x85ebca6bU));
  return QStringLiteral("%1x%2-%3-%4%5")
      .arg(image.width())
      .arg(image.height())
      .arg(static_cast<int>(image.format()))
      .arg(h1, 16, 16, QLatin1Char('0'))
      .arg(h2, 16, 16, QLatin1Char('0'));
}

QString ImageStore::url_for(const QImage& image) {
  if (image.isNull()) return {};
  std::lock_guard lock(mutex_);
  QString key;
  if (auto known = known_instances_.find(image.cacheKey()); known != known_instances_.end()) {
    key = known->second;
  } else {
    key = content_key(image);
    // Costs only a rehash of instances seen again; stored entries and their URLs are untouched.
    if (known_instances_.size() >= kMaxKnownInstances) known_instances_.clear();
    known_instances_.emplace(image.cacheKey(), key);
  }
  if (auto it = entries_.find(key); it != entries_.end()) {
    // Relinks the node in place, so the iterator held by the entry stays valid.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
  } else {
    lru_.push_front(key);
    entries_.emplace(key, Entry{image, lru_.begin()});
    bytes_ += image_bytes(image);
    evict_locked();
  }
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kImageProviderId), key);
}

// Callers must hold mutex_. With a budget of 100 and images of 60 and 50 bytes, adding the second
// gives 110, so the first goes and 50 remain.
void ImageStore::evict_locked() {
  // The most recent entry always stays, even when it alone exceeds the budget.
  while (bytes_ > byte_budget_ && lru_.size() > 1) {
    auto it = entries_.find(lru_.back());
    bytes_ -= image_bytes(it->second.image);
    entries_.erase(it);
    lru_.pop_back();
  }
}

// Reading does not renew an entry's place in the eviction order; only url_for does.
QImage ImageStore::image(const QString& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? QImage() : it->second.image;
}

std::size_t ImageStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ImageStore::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

ImageProvider::ImageProvider(std::shared_ptr<ImageStore> store)
    : QQuickImageProvider(QQuickImageProvider::Image), store_(std::move(store)) {}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  QImage image = store_->image(id);
  // Reports the stored size, not the scaled one: a 400x200 image requested at 100x100 comes back
  // as 100x50 while size holds 400x200.
  if (size) *size = image.size();
  if (!image.isNull() && requested_size.isValid() && !requested_size.isEmpty() &&
      requested_size != image.size()) {
    image = image.scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace korva::desktop::models
