#pragma once

// Row records are declared by one field list each (type, name), which gives
// the struct, its field-by-field equality and the QML role of every field.
// Field types are the words of row_fields.hpp: text (QString), image
// (QImage), int32 (qint32), real (double) and flag (bool).

#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <string_view>

#include "desktop/gui/models/image_store.hpp"

namespace korva::desktop::models {

template <class Row>
struct RowTraits;

// Equality as the model refresh compares rows: texts byte for byte, numbers
// and flags exactly (a NaN never equals anything), images by pixels.
inline bool same_field(const QString& a, const QString& b) { return a == b; }
inline bool same_field(bool a, bool b) { return a == b; }
inline bool same_field(qint32 a, qint32 b) { return a == b; }
inline bool same_field(double a, double b) { return a == b; }
inline bool same_field(const QImage& a, const QImage& b) {
  return a.cacheKey() == b.cacheKey() || a == b;
}

inline QVariant field_value(const QString& v, ImageStore*) { return v; }
inline QVariant field_value(bool v, ImageStore*) { return v; }
inline QVariant field_value(qint32 v, ImageStore*) { return v; }
inline QVariant field_value(double v, ImageStore*) { return v; }
// Images reach QML as provider URLs.
inline QVariant field_value(const QImage& v, ImageStore* store) {
  return store ? store->url_for(v) : QString();
}

}  // namespace korva::desktop::models

#define KORVA_ROW_TYPE_text QString
#define KORVA_ROW_TYPE_image QImage
#define KORVA_ROW_TYPE_int32 qint32
#define KORVA_ROW_TYPE_real double
#define KORVA_ROW_TYPE_flag bool
#define KORVA_ROW_FIELD_DECL(type, name) KORVA_ROW_TYPE_##type name{};
#define KORVA_ROW_FIELD_NAME(type, name) #name,
#define KORVA_ROW_FIELD_GET(type, name) \
  if (index == i++) return ::korva::desktop::models::field_value(row.name, store);
#define KORVA_ROW_FIELD_SAME(type, name) ::korva::desktop::models::same_field(a.name, b.name)&&
#define KORVA_ROW_FIELD_CMP(type, name)                                            \
  if (!::korva::desktop::models::same_field(a.name, b.name)) changed.push_back(i); \
  ++i;

// Declares `struct Record` (in the current namespace, which must be
// korva::desktop::models) and its RowTraits.
#define KORVA_ROW_RECORD(Record, FIELDS)                                     \
  struct Record {                                                            \
    FIELDS(KORVA_ROW_FIELD_DECL)                                             \
  };                                                                         \
  template <>                                                                \
  struct RowTraits<Record> {                                                 \
    static constexpr const char* kName = #Record;                            \
    static constexpr auto kFields =                                          \
        std::to_array<std::string_view>({FIELDS(KORVA_ROW_FIELD_NAME)});     \
    static QVariant value(const Record& row, int index, ImageStore* store) { \
      int i = 0;                                                             \
      FIELDS(KORVA_ROW_FIELD_GET)                                            \
      (void)row;                                                             \
      (void)store;                                                           \
      return {};                                                             \
    }                                                                        \
    /* Indexes of the fields that differ. */                                 \
    static QList<int> changed_fields(const Record& a, const Record& b) {     \
      QList<int> changed;                                                    \
      int i = 0;                                                             \
      FIELDS(KORVA_ROW_FIELD_CMP)                                            \
      return changed;                                                        \
    }                                                                        \
  };                                                                         \
  inline bool operator==(const Record& a, const Record& b) {                 \
    return FIELDS(KORVA_ROW_FIELD_SAME) true;                                \
  }
