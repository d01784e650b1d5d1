/*
 * Checks how a typed row model turns a new list of rows into view signals. Rows are built from
 * strings with one letter per row, handed to set_rows twice, and the signals of the second call
 * are compared as text with the expected ones. Further tests cover the roles named in dataChanged,
 * the count property, images served as URLs, and NaN values. The model is read back through data()
 * as a view would do, and in the diff and NaN tests Qt's own model tester watches it as well.
 */
#include "desktop/gui/models/row_model.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QString>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korva::desktop::models {

// The order of this list sets the role numbers: name is kFirstRole + 0, progress + 2, icon + 4. A
// field put in the middle shifts the role constants below.
#define KORVA_TEST_ROW_FIELDS(F) \
  F(text, name)                  \
  F(int32, size)                 \
  F(real, progress)              \
  F(flag, done)                  \
  F(image, icon)
KORVA_ROW_RECORD(TestRow, KORVA_TEST_ROW_FIELDS);

namespace {

constexpr int kNameRole = RowModelBase::kFirstRole;
constexpr int kProgressRole = RowModelBase::kFirstRole + 2;
constexpr int kIconRole = RowModelBase::kFirstRole + 4;

// Makes one row per character: "ab" gives names "a" and "b" with sizes 97 and 98, the character
// codes. The other fields are equal in all rows, so rows differ by letter until a test edits them.
std::vector<TestRow> rows_of(const std::string& names) {
  std::vector<TestRow> rows;
  for (char c : names) rows.push_back(TestRow{QString(QChar(c)), c, 0.5, false, {}});
  return rows;
}

// Every signal a view would see, as text.
struct SignalLog {
  // The lambdas hold this and have no context object, so the connections last as long as the
  // model. The log must stay where it was built, and the model must not change once the log is
  // gone.
  explicit SignalLog(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>&) {
                       add("change " + std::to_string(tl.row()) + "-" + std::to_string(br.row()));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       add("insert " + std::to_string(first) + "-" + std::to_string(last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int first, int last) {
                       add("remove " + std::to_string(first) + "-" + std::to_string(last));
                     });
    // The end of the moved range is left out of the text. The target is the row before which the
    // block lands, counted before the move, as Qt defines it: the first of four rows moved to the
    // end reads "move 0->4".
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                       add("move " + std::to_string(first) + "->" + std::to_string(to));
                     });
    // Resets and layout changes are logged too, so a model that rebuilt everything instead of
    // diffing would fail the table.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { add("reset"); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { add("layout"); });
  }
  void add(std::string s) {
    if (!text.empty()) text += ", ";
    text += s;
  }
  std::string text;
};

// Reads through data() and the name role instead of rows(), so the role mapping is tested along
// with the order.
std::string names_in(const QAbstractItemModel& model) {
  std::string names;
  for (int r = 0; r < model.rowCount(); ++r) {
    names += model.data(model.index(r, 0), kNameRole).toString().toStdString();
  }
  return names;
}

struct DiffCase {
  const char* label;
  std::string before;
  std::string after;
  std::string signals;
};
// The test list shows the label, not the struct's bytes.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.label; }

class RowModelDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(RowModelDiff, EmitsOnlyTheMinimalChanges) {
  const DiffCase& c = GetParam();
  RowModel<TestRow> model;
  // Attached while the model is still empty, so it follows both set_rows calls; in Fatal mode an
  // inconsistent signal or index ends the program.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_rows(rows_of(c.before));
  ASSERT_EQ(names_in(model), c.before);

  SignalLog log(model);
  // A replaced row keeps its place but gets other content.
  auto after = rows_of(c.after);
  // The letter x marks replaced content: done flips as well as name and size, yet the model must
  // report a change in place, not a removal and an insertion.
  for (auto& row : after) {
    if (row.name == QStringLiteral("x")) row.done = true;
  }
  model.set_rows(after);
  EXPECT_EQ(log.text, c.signals) << c.label;
  EXPECT_EQ(names_in(model), c.after) << c.label;
  EXPECT_EQ(model.rows(), after) << c.label;
}

// Expected signals are exact, order included. In "swapped", b leaves row 1 and lands before old
// row 3, giving a, c, b, d. "reversed" expects two changes in place, since b keeps row 1 and the
// outer rows are overwritten.
INSTANTIATE_TEST_SUITE_P(
    Table, RowModelDiff,
    testing::Values(DiffCase{"same", "abc", "abc", ""},
                    DiffCase{"one changed", "abc", "axc", "change 1-1"},
                    DiffCase{"appended", "ab", "abcd", "insert 2-3"},
                    DiffCase{"removed in the middle", "abcd", "acd", "remove 1-1"},
                    DiffCase{"inserted in the middle", "ac", "abc", "insert 1-1"},
                    DiffCase{"moved to the end", "abcd", "bcda", "move 0->4"},
                    DiffCase{"moved to the start", "abcd", "dabc", "move 3->0"},
                    DiffCase{"swapped", "abcd", "acbd", "move 1->3"},
                    DiffCase{"reversed", "abc", "cba", "change 0-0, change 2-2"},
                    DiffCase{"changed and shortened", "abc", "ax", "change 1-1, remove 2-2"},
                    DiffCase{"changed and lengthened", "abc", "axcd", "change 1-1, insert 3-3"},
                    DiffCase{"emptied", "abc", "", "remove 0-2"},
                    DiffCase{"filled", "", "ab", "insert 0-1"},
                    DiffCase{"empty stays empty", "", "", ""}),
    [](const testing::TestParamInfo<DiffCase>& info) {
      // GoogleTest takes letters, digits and underscores in parameter names, so "one changed"
      // becomes "one_changed". Labels must stay distinct after this replacement.
      std::string name;
      for (const char* p = info.param.label; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST(RowModel, ChangedRowAnnouncesOnlyItsChangedRoles) {
  RowModel<TestRow> model;
  model.set_rows(rows_of("ab"));
  QList<int> roles;
  int changes = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& r) {
                     roles = r;
                     ++changes;
                   });
  auto next = rows_of("ab");
  next[1].progress = 0.75;
  model.set_rows(next);
  EXPECT_EQ(changes, 1);
  // The exact list matters: in Qt an empty role list means that any role may have changed, and a
  // view would then read them all again.
  EXPECT_EQ(roles, QList<int>{kProgressRole});
  EXPECT_EQ(model.data(model.index(1), kProgressRole).toDouble(), 0.75);
}

TEST(RowModel, CountFollowsTheRows) {
  RowModel<TestRow> model;
  int notified = 0;
  QObject::connect(&model, &RowModelBase::countChanged, [&] { ++notified; });
  model.set_rows(rows_of("abc"));
  model.set_rows(rows_of("xyz"));
  model.set_rows(rows_of("a"));
  EXPECT_EQ(model.count(), 1);
  EXPECT_EQ(model.property("count").toInt(), 1);
  // The count goes 0 to 3, 3 to 3, then 3 to 1. The middle call replaces every row but keeps the
  // number, so it must not notify.
  EXPECT_EQ(notified, 2);
}

TEST(RowModel, RolesAreTheFieldNames) {
  RowModel<TestRow> model;
  const auto names = model.roleNames();
  EXPECT_EQ(names.value(kNameRole), "name");
  EXPECT_EQ(names.value(kIconRole), "icon");
  // Five is the number of fields, so Qt's default role names, such as display, are not mixed in.
  EXPECT_EQ(names.size(), 5);
}

TEST(RowModel, ImagesAreServedByUrlAndAnEqualImageIsNoChange) {
  // The model keeps a pointer to the store, so the store is declared first and destroyed last.
  ImageStore store;
  RowModel<TestRow> model(&store);
  QImage icon(4, 4, QImage::Format_ARGB32);
  icon.fill(QColor(10, 20, 30));
  auto rows = rows_of("a");
  rows[0].icon = icon;
  model.set_rows(rows);
  const QString url = model.data(model.index(0), kIconRole).toString();
  EXPECT_TRUE(url.startsWith(QStringLiteral("image://korva/"))) << url.toStdString();

  int changes = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
  // The same pixels in a new image: nothing to announce, the URL holds.
  QImage copy(4, 4, QImage::Format_ARGB32);
  copy.fill(QColor(10, 20, 30));
  rows[0].icon = copy;
  model.set_rows(rows);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model.data(model.index(0), kIconRole).toString(), url);

  // Filling detaches copy from the image that the row shares with it, so the pixels change only in
  // the row assigned next. The URL must change with them, because Qt Quick caches images by URL.
  copy.fill(QColor(200, 20, 30));
  rows[0].icon = copy;
  model.set_rows(rows);
  EXPECT_EQ(changes, 1);
  EXPECT_NE(model.data(model.index(0), kIconRole).toString(), url);
}

// A NaN progress (a size not known yet) must not hide the moves to and from
// a number (a comparison that lets NaN pass as equal to anything leaves the
// old value on screen), and a row whose progress stays NaN stays the same
// row: changed in place at most, never removed and inserted again.
TEST(RowModel, NanProgressChangesOnlyItsRowInPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    double before;
    double after;
  };
  const Case cases[] = {
      {"number to NaN", 0.5, nan},
      {"NaN to number", nan, 0.25},
      {"NaN to zero", nan, 0.0},
      {"zero to NaN", 0.0, nan},
      {"NaN stays NaN", nan, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowModel<TestRow> model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto rows = rows_of("abc");
    rows[1].progress = c.before;
    model.set_rows(rows);
    SignalLog log(model);
    QList<int> roles;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex&, const QModelIndex&, const QList<int>& r) { roles = r; });
    rows[1].progress = c.after;
    model.set_rows(rows);
    // NaN compares unequal to itself, so a model may report a change here or stay silent; both
    // pass. If it does report, the signal must still be a change of row 1 in the progress role.
    const bool stays_nan = std::isnan(c.before) && std::isnan(c.after);
    if (stays_nan && log.text.empty()) {
      // Nothing to tell the view: equally right.
    } else {
      EXPECT_EQ(log.text, "change 1-1");
      EXPECT_EQ(roles, QList<int>{kProgressRole});
    }
    const double shown = model.data(model.index(1), kProgressRole).toDouble();
    // An equality check would fail for NaN even when the right value is shown, hence the separate
    // branch.
    if (std::isnan(c.after)) {
      EXPECT_TRUE(std::isnan(shown)) << shown;
    } else {
      EXPECT_EQ(shown, c.after);
    }
    EXPECT_EQ(names_in(model), "abc");
  }
}

}  // namespace
}  // namespace korva::desktop::models
