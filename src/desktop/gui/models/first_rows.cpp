#include "desktop/gui/models/first_rows.hpp"

#include <algorithm>

namespace korva::desktop::models {

FirstRowsModel::FirstRowsModel(QObject* parent) : QSortFilterProxyModel(parent) {
  const auto counted = [this] {
    if (count_ == rowCount()) return;
    count_ = rowCount();
    Q_EMIT countChanged();
  };
  connect(this, &QAbstractItemModel::rowsInserted, this, counted);
  connect(this, &QAbstractItemModel::rowsRemoved, this, counted);
  connect(this, &QAbstractItemModel::modelReset, this, counted);
  connect(this, &QAbstractItemModel::layoutChanged, this, counted);
}

void FirstRowsModel::set_limit(int limit) {
  limit = std::max(0, limit);
  if (limit == limit_) return;
  limit_ = limit;
  refilter();
  Q_EMIT limitChanged();
}

void FirstRowsModel::setSourceModel(QAbstractItemModel* source) {
  disconnect(inserted_);
  disconnect(removed_);
  QSortFilterProxyModel::setSourceModel(source);
  if (source == nullptr) return;
  // A row inserted or removed above the limit moves others across it, which
  // the base class, testing only the rows that came or went, does not see.
  // These run after its own handlers.
  inserted_ = connect(source, &QAbstractItemModel::rowsInserted, this, &FirstRowsModel::refilter);
  removed_ = connect(source, &QAbstractItemModel::rowsRemoved, this, &FirstRowsModel::refilter);
}

bool FirstRowsModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  return !source_parent.isValid() && source_row < limit_;
}

void FirstRowsModel::refilter() { invalidateRowsFilter(); }

}  // namespace korva::desktop::models
