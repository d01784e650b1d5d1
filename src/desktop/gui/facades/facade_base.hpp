#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringView>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/gui/models/image_store.hpp"

namespace korva::desktop::facades {

enum class MemberKind { property, image, model, callback, call };

// One line of a window's member table, kept for introspection (tests, logs).
struct FacadeMember {
  std::string_view name;
  MemberKind kind;
  // C++ type (property), row record (model), parameter list (callback) or
  // result type (call); a model alias names the model it shares.
  std::string_view type;
  // "in", "out", "inout" or "window" for properties; "" otherwise.
  std::string_view direction;
};

// Counts the desktop computes as 64-bit values reach a window clamped.
inline int clamp_count(std::int64_t count) {
  if (count > INT32_MAX) return INT32_MAX;
  if (count < INT32_MIN) return INT32_MIN;
  return static_cast<int>(count);
}
// Tallies and sizes, which are never negative.
inline int clamp_unsigned_count(std::uint64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// The bytes `text` takes in UTF-8, as `toUtf8()` would write them (an
// unpaired surrogate as a one-byte '?'), without making the copy; clamped
// like a count.
inline int utf8_size(QStringView text) {
  std::uint64_t bytes = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      bytes += 4;
      ++i;
    } else if (QChar::isSurrogate(c)) {
      bytes += 1;
    } else {
      bytes += 3;
    }
  }
  return clamp_unsigned_count(bytes);
}

// A setter notifies only when the value really changes; every property is
// rewritten on each refresh tick.
template <class T>
bool same_value(const T& a, const T& b) {
  return a == b;
}
inline bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// What every window facade shares: the image store its image members and
// models publish to.
class FacadeBase : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
 public:
  explicit FacadeBase(models::ImageStore* store, QObject* parent = nullptr);
  models::ImageStore* image_store() const { return store_; }

 protected:
  QString image_url(const QImage& image) const {
    return store_ ? store_->url_for(image) : QString();
  }

 private:
  models::ImageStore* store_;
};

}  // namespace korva::desktop::facades
