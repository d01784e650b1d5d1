// The UI font: a Latin face before the CJK one, so Latin punctuation is drawn
// at its own width and not as a full-width CJK glyph.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include "desktop/gui/app/ui_setup.hpp"

using namespace korva::desktop;

namespace {

TEST(UiFont, LatinFaceComesBeforeTheCjkFaceInEveryLanguage) {
  const QFont saved = QGuiApplication::font();
  ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("Noto Sans")))
      << "the Latin UI font is not installed (scripts/setup)";
  for (const char* language : {"zh-CN", "en", "de", "ja", "ko"}) {
    SCOPED_TRACE(language);
    apply_ui_font(QString::fromLatin1(language));
    const QFont font = QGuiApplication::font();
    const QStringList families = font.families();
    const qsizetype latin = families.indexOf(QStringLiteral("Noto Sans"));
    ASSERT_GE(latin, 0);
    for (qsizetype i = 0; i < families.size(); ++i) {
      if (families[i].startsWith(QLatin1String("Noto Sans CJK"))) {
        EXPECT_LT(latin, i);
      }
    }
    // Quotes and apostrophes take well under the em of a full-width glyph.
    const QFontMetricsF metrics(font);
    for (const QString& mark : {QStringLiteral("\u2019"), QStringLiteral("\u201C"),
                                QStringLiteral("\u201D")}) {
      EXPECT_LT(metrics.horizontalAdvance(mark), 0.6 * font.pixelSize()) << mark.toStdString();
    }
  }
  QGuiApplication::setFont(saved);
}

}  // namespace
