/*
 * Numbers the roles upward from kFirstRole in field order, so that role minus kFirstRole is the
 * field index RowModel::data looks up.
 */
#include "desktop/gui/models/row_model.hpp"

namespace korva::desktop::models {

RowModelBase::RowModelBase(std::span<const std::string_view> fields, ImageStore* store,
                           QObject* parent)
    : QAbstractListModel(parent), store_(store) {
  int role = kFirstRole;
  for (std::string_view field : fields) {
    role_names_.insert(role++, QByteArray(field.data(), static_cast<qsizetype>(field.size())));
  }
}

}  // namespace korva::desktop::models
