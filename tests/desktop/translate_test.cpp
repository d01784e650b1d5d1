/*
 * Checks that the built-in translations load, that English maps a Chinese source text, and that
 * the source language has no catalog.
 */
#include "desktop/i18n/translate.hpp"

#include <gtest/gtest.h>

namespace korva::desktop {
namespace {

TEST(BuiltInCatalogs, ParseAndHoldEnglish) {
  const auto* en = translation_catalog("en");
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->at("就绪"), "Ready");
  EXPECT_EQ(translation_catalog("zh-CN"), nullptr);
  EXPECT_EQ(ui_translation_catalogs().size(), 7u);
}

}  // namespace
}  // namespace korva::desktop
