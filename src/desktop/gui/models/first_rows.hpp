#pragma once

#include <QtQml/qqmlregistration.h>

#include <QSortFilterProxyModel>

namespace korva::desktop::models {

// The first `limit` rows of a list model, kept so while the list changes:
// a view of a long list makes its delegates a page at a time by raising the
// limit, and every row it shows is where the whole list has it.
class FirstRowsModel : public QSortFilterProxyModel {
  Q_OBJECT
  Q_PROPERTY(int limit READ limit WRITE set_limit NOTIFY limitChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  QML_NAMED_ELEMENT(FirstRows)

 public:
  explicit FirstRowsModel(QObject* parent = nullptr);

  int limit() const { return limit_; }
  void set_limit(int limit);
  int count() const { return rowCount(); }

  void setSourceModel(QAbstractItemModel* source) override;

 Q_SIGNALS:
  void limitChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  void refilter();

  int limit_ = 0;
  int count_ = 0;
  QMetaObject::Connection inserted_;
  QMetaObject::Connection removed_;
};

}  // namespace korva::desktop::models
