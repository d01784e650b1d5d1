#pragma once

// Turns the Qt-free builders' rows into the models' rows, field by field.

#include <QImage>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/base/refresh/rows.hpp"
#include "desktop/gui/models/row_model.hpp"
#include "desktop/gui/models/rows.hpp"

namespace korva::desktop::models {

// A row image made on the Qt side. Rows hold one handle per picture, so an
// unchanged picture keeps its QImage (and its cache key) across refreshes.
class QtRowImage final : public refresh::RowImage {
 public:
  explicit QtRowImage(QImage image) : image_(std::move(image)) {}
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};
inline refresh::RowImageRef make_row_image(QImage image) {
  if (image.isNull()) return nullptr;
  return std::make_shared<const QtRowImage>(std::move(image));
}

inline QString to_qt_field(const std::string& v) { return QString::fromStdString(v); }
inline QImage to_qt_field(const refresh::RowImageRef& v) {
  const auto* q = dynamic_cast<const QtRowImage*>(v.get());
  return q != nullptr ? q->image() : QImage();
}
inline qint32 to_qt_field(int32_t v) { return v; }
inline double to_qt_field(double v) { return v; }
inline bool to_qt_field(bool v) { return v; }

#define KORVA_ROW_FIELD_TO_QT(type, name) q.name = ::korva::desktop::models::to_qt_field(r.name);
#define KORVA_ROW_CONVERT(Record, FIELDS)             \
  inline Record to_qt_row(const refresh::Record& r) { \
    Record q;                                         \
    FIELDS(KORVA_ROW_FIELD_TO_QT)                     \
    return q;                                         \
  }

KORVA_ROW_CONVERT(TaskGroupRow, KORVA_TASK_GROUP_ROW_FIELDS)
KORVA_ROW_CONVERT(TaskItemRow, KORVA_TASK_ITEM_ROW_FIELDS)
KORVA_ROW_CONVERT(PendingRequestRow, KORVA_PENDING_REQUEST_ROW_FIELDS)
KORVA_ROW_CONVERT(AnnouncementLinkRow, KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS)
KORVA_ROW_CONVERT(DeviceRow, KORVA_DEVICE_ROW_FIELDS)
KORVA_ROW_CONVERT(SendItemRow, KORVA_SEND_ITEM_ROW_FIELDS)
KORVA_ROW_CONVERT(ClipboardImageRow, KORVA_CLIPBOARD_IMAGE_ROW_FIELDS)
KORVA_ROW_CONVERT(HistoryRow, KORVA_HISTORY_ROW_FIELDS)
KORVA_ROW_CONVERT(HistoryDetailRow, KORVA_HISTORY_DETAIL_ROW_FIELDS)
KORVA_ROW_CONVERT(HistoryImagePreview, KORVA_HISTORY_IMAGE_PREVIEW_FIELDS)
KORVA_ROW_CONVERT(RelayUrlRow, KORVA_RELAY_URL_ROW_FIELDS)

// Brings a model in line with freshly built rows. A run whose rows equal the
// last run's touches nothing; otherwise rows equal at their place keep their
// converted form, and the model applies only the edits (never a reset).
template <class BaseRow>
class ModelSync {
 public:
  using QtRow = decltype(to_qt_row(std::declval<const BaseRow&>()));

  // Rows kept by their builder are compared where they lie and copied only
  // when they changed; fresh rows are moved in.
  void sync(RowModel<QtRow>& model, const std::vector<BaseRow>& rows) {
    if (synced_ && rows == last_) return;
    convert(model, rows);
    last_ = rows;
  }
  void sync(RowModel<QtRow>& model, std::vector<BaseRow>&& rows) {
    if (synced_ && rows == last_) return;
    convert(model, rows);
    last_ = std::move(rows);
  }

 private:
  void convert(RowModel<QtRow>& model, const std::vector<BaseRow>& rows) {
    std::vector<QtRow> qt;
    qt.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (synced_ && i < last_.size() && rows[i] == last_[i] && i < last_qt_.size()) {
        qt.push_back(last_qt_[i]);
      } else {
        qt.push_back(to_qt_row(rows[i]));
      }
    }
    model.set_rows(qt);
    last_qt_ = std::move(qt);
    synced_ = true;
  }

  bool synced_ = false;
  std::vector<BaseRow> last_;
  std::vector<QtRow> last_qt_;
};

}  // namespace korva::desktop::models
