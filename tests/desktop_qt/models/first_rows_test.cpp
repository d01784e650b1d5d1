// The first rows of a list model, as the history details make their rows a
// page at a time.

#include "desktop/gui/models/first_rows.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <algorithm>
#include <string>
#include <vector>

#include "desktop/gui/models/row_model.hpp"
#include "desktop/gui/models/rows.hpp"

namespace korva::desktop::models {
namespace {

std::vector<RelayUrlRow> url_rows(const std::string& names) {
  std::vector<RelayUrlRow> rows;
  for (char c : names) rows.push_back(RelayUrlRow{QString(QChar(c))});
  return rows;
}

std::string urls_in(const QAbstractItemModel& model) {
  std::string names;
  for (int r = 0; r < model.rowCount(); ++r) {
    names += model.data(model.index(r, 0), RowModelBase::kFirstRole).toString().toStdString();
  }
  return names;
}

// Rows that come, go or move above the limit push others across it; the
// rows shown stay the list's first ones, with the signals a view expects.
TEST(FirstRows, AreTheListsFirstRowsWhateverItDoes) {
  RowModel<RelayUrlRow> list;
  FirstRowsModel first;
  QAbstractItemModelTester tester(&first, QAbstractItemModelTester::FailureReportingMode::Fatal);
  first.setSourceModel(&list);
  struct Step {
    const char* label;
    int limit;
    std::string rows;
  };
  const Step steps[] = {
      {"filled past the limit", 3, "abcdefgh"},
      {"a row inserted at the start", 3, "xabcdefgh"},
      {"rows removed at the start", 3, "bcdefgh"},
      {"a row inserted inside", 3, "bycdefgh"},
      {"the limit raised", 5, "bycdefgh"},
      {"a row moved across the limit", 5, "ycdefbgh"},
      {"a row changed in place", 5, "yzdefbgh"},
      {"the list shorter than the limit", 5, "yz"},
      {"the list grown again", 5, "yzabcdef"},
      {"the limit lowered", 2, "yzabcdef"},
      {"emptied", 2, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    first.set_limit(s.limit);
    list.set_rows(url_rows(s.rows));
    const std::string expected = s.rows.substr(0, std::min<size_t>(s.rows.size(), s.limit));
    EXPECT_EQ(urls_in(first), expected);
    EXPECT_EQ(first.property("count").toInt(), static_cast<int>(expected.size()));
  }
}

// A view makes delegates for the rows a raised limit adds, and no others.
TEST(FirstRows, ARaisedLimitAddsOnlyTheNextRows) {
  RowModel<RelayUrlRow> list;
  list.set_rows(url_rows("abcdefghij"));
  FirstRowsModel first;
  first.setSourceModel(&list);
  first.set_limit(2);
  QSignalSpy inserted(&first, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&first, &QAbstractItemModel::rowsRemoved);
  QSignalSpy counted(&first, &FirstRowsModel::countChanged);
  first.set_limit(5);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(inserted[0][2].toInt(), 4);
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_EQ(counted.size(), 1);
  EXPECT_EQ(urls_in(first), "abcde");
}

}  // namespace
}  // namespace korva::desktop::models
