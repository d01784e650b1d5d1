#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/models/row_diff.hpp"
#include "desktop/gui/models/row_record.hpp"

namespace korva::desktop::models {

// The part of a row model that does not depend on the row type: roles named
// after the record's fields, and the row count for QML.
class RowModelBase : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  QML_ANONYMOUS

 public:
  // The first field's role; field i has role kFirstRole + i.
  static constexpr int kFirstRole = Qt::UserRole + 1;

  RowModelBase(std::span<const std::string_view> fields, ImageStore* store, QObject* parent);

  int count() const { return rowCount(); }
  QHash<int, QByteArray> roleNames() const override { return role_names_; }
  ImageStore* image_store() const { return store_; }

 Q_SIGNALS:
  void countChanged();

 protected:
  ImageStore* store_;

 private:
  QHash<int, QByteArray> role_names_;
};

// A list model over row records, brought in line with a new list of rows by
// the smallest edits (see diff_rows), so views keep their scroll position and
// delegates; a changed row announces only its changed roles.
template <class Row>
class RowModel : public RowModelBase {
 public:
  using Traits = RowTraits<Row>;

  explicit RowModel(ImageStore* store = nullptr, QObject* parent = nullptr)
      : RowModelBase(std::span<const std::string_view>(Traits::kFields), store, parent) {}

  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
      return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return Traits::value(row, 0, store_);
    return Traits::value(row, role - kFirstRole, store_);
  }

  void set_rows(std::vector<Row> rows) {
    const int before = rowCount();
    const auto edits = diff_rows(rows_, rows, [](const Row& a, const Row& b) { return a == b; });
    for (const RowEdit& e : edits) apply(e, rows);
    if (rowCount() != before) Q_EMIT countChanged();
  }

 private:
  void apply(const RowEdit& e, std::vector<Row>& next) {
    const int first = static_cast<int>(e.first);
    const int count = static_cast<int>(e.count);
    switch (e.kind) {
      case RowEdit::Kind::change: {
        QList<int> roles = Traits::changed_fields(rows_[e.first], next[e.first]);
        for (int& r : roles) r += kFirstRole;
        if (roles.contains(kFirstRole)) roles.push_back(Qt::DisplayRole);
        rows_[e.first] = std::move(next[e.first]);
        Q_EMIT dataChanged(index(first), index(first), roles);
        break;
      }
      case RowEdit::Kind::insert:
        beginInsertRows(QModelIndex(), first, first + count - 1);
        rows_.insert(rows_.begin() + first, std::make_move_iterator(next.begin() + first),
                     std::make_move_iterator(next.begin() + first + count));
        endInsertRows();
        break;
      case RowEdit::Kind::remove:
        beginRemoveRows(QModelIndex(), first, first + count - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
        endRemoveRows();
        break;
      case RowEdit::Kind::move: {
        beginMoveRows(QModelIndex(), first, first, QModelIndex(), count);
        Row moved = std::move(rows_[e.first]);
        rows_.erase(rows_.begin() + first);
        const std::size_t to = e.count > e.first ? e.count - 1 : e.count;
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        endMoveRows();
        break;
      }
    }
  }

  std::vector<Row> rows_;
};

}  // namespace korva::desktop::models
