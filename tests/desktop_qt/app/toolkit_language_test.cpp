// The toolkit's own texts (its file dialog) speak the desktop's language and
// follow it when it changes, while the desktop's catalogs keep the last word
// on the desktop's own texts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>

#include "desktop/gui/app/ui_setup.hpp"

using namespace korva::desktop;

namespace {

struct ToolkitText {
  const char* language;
  const char* look_in;
};

// "Look in:" as the toolkit's catalogs (Debian's qt6-translations-l10n) give it.
const ToolkitText kLookIn[] = {
    {"de", "Suchen in:"},  {"ja", "アドレス:"}, {"zh-CN", "查找范围："},
    {"fr", "Voir dans :"}, {"it", "Cerca in:"}, {"es", "Ver en:"},
    {"ko", "다음에서 찾기:"}, {"en", "Look in:"},
};

class ToolkitLanguage : public ::testing::Test {
 protected:
  ToolkitLanguage() { QCoreApplication::installTranslator(&translator); }
  ~ToolkitLanguage() override { QCoreApplication::removeTranslator(&translator); }
  CatalogTranslator translator;
};

// Each language in turn, so a switch never keeps the language before.
TEST_F(ToolkitLanguage, TheFileDialogSpeaksEachLanguageInTurn) {
  for (const ToolkitText& row : kLookIn) {
    SCOPED_TRACE(row.language);
    translator.set_language(QString::fromUtf8(row.language));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"),
              QString::fromUtf8(row.look_in));
  }
}

TEST_F(ToolkitLanguage, ADialogMadeAfterTheSwitchShowsItsLabelsTranslated) {
  translator.set_language(QStringLiteral("de"));
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  auto* look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  ASSERT_NE(look_in, nullptr);
  EXPECT_EQ(look_in->text(), QStringLiteral("Suchen in:"));
  auto* file_name = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  ASSERT_NE(file_name, nullptr);
  EXPECT_NE(file_name->text(), QStringLiteral("File &name:"));
}

TEST_F(ToolkitLanguage, TheDesktopsOwnCatalogStillWins) {
  translator.set_language(QStringLiteral("en"));
  EXPECT_EQ(QCoreApplication::translate("SendActionBar", "操作"), QStringLiteral("Action"));
  translator.set_language(QStringLiteral("de"));
  EXPECT_NE(QCoreApplication::translate("SendActionBar", "操作"), QStringLiteral("操作"));
}

}  // namespace
