/*
 * Checks that images are stored under keys derived from their content and are served to QML
 * through provider URLs. An image goes in through url_for, which returns the URL, and the key cut
 * from that URL fetches it again, directly or through the provider. Small filled images make the
 * byte budget easy to calculate, so the tests can tell which entry has to go. The last test takes
 * the whole path through a QML engine.
 */
#include "desktop/gui/models/image_store.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

namespace korva::desktop::models {
namespace {

QImage filled(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

QString key_of(const QString& url) { return url.section(QLatin1Char('/'), 3); }

TEST(ImageStore, KeysFollowThePixels) {
  ImageStore store;
  const QString red = store.url_for(filled(8, 8, Qt::red));
  EXPECT_TRUE(red.startsWith(QStringLiteral("image://korva/")));
  // Another instance with the same pixels shares the URL and the entry.
  EXPECT_EQ(store.url_for(filled(8, 8, Qt::red)), red);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_NE(store.url_for(filled(8, 8, Qt::blue)), red);
  EXPECT_NE(store.url_for(filled(8, 9, Qt::red)), red);
  // A null image gets an empty URL and no entry, so the three entries are red 8x8, blue 8x8 and
  // red 8x9.
  EXPECT_EQ(store.url_for(QImage()), QString());
  EXPECT_EQ(store.size(), 3u);
}

TEST(ImageStore, ChangingAnImageInPlaceGivesANewKey) {
  ImageStore store;
  QImage image = filled(4, 4, Qt::red);
  const QString before = store.url_for(image);
  image.setPixelColor(0, 0, Qt::green);
  EXPECT_NE(store.url_for(image), before);
}

// Each image takes 16 x 16 x 4 = 1024 bytes and the budget is 2048. The third would make 3072, so
// one entry has to go.
TEST(ImageStore, DropsTheLeastRecentlyUsedOverBudget) {
  const QImage a = filled(16, 16, Qt::red);
  ImageStore store(static_cast<std::size_t>(a.sizeInBytes()) * 2);
  const QString ka = key_of(store.url_for(a));
  const QString kb = key_of(store.url_for(filled(16, 16, Qt::green)));
  store.url_for(a);  // used again: b is now the oldest
  const QString kc = key_of(store.url_for(filled(16, 16, Qt::blue)));
  EXPECT_FALSE(store.image(ka).isNull());
  EXPECT_TRUE(store.image(kb).isNull());
  EXPECT_FALSE(store.image(kc).isNull());
  EXPECT_EQ(store.bytes(), static_cast<std::size_t>(a.sizeInBytes()) * 2);
}

// The image takes 16384 bytes against a budget of 16, yet its URL must still resolve.
TEST(ImageStore, KeepsTheNewestImageEvenAboveBudget) {
  ImageStore store(16);
  const QString key = key_of(store.url_for(filled(64, 64, Qt::red)));
  EXPECT_FALSE(store.image(key).isNull());
}

TEST(ImageProvider, ServesStoredImagesAndScalesOnRequest) {
  auto store = std::make_shared<ImageStore>();
  ImageProvider provider(store);
  const QString key = key_of(store->url_for(filled(40, 20, Qt::red)));
  QSize size;
  QImage image = provider.requestImage(key, &size, QSize());
  EXPECT_EQ(image.size(), QSize(40, 20));
  EXPECT_EQ(size, QSize(40, 20));
  image = provider.requestImage(key, &size, QSize(20, 20));
  // Scaling keeps the proportions: 40x20 fitted into 20x20 gives 20x10. The reported size stays
  // that of the stored image.
  EXPECT_EQ(image.size(), QSize(20, 10));
  EXPECT_EQ(size, QSize(40, 20));
  EXPECT_TRUE(provider.requestImage(QStringLiteral("unknown"), &size, QSize()).isNull());
}

TEST(ImageProvider, QmlImageLoadsFromTheStore) {
  auto store = std::make_shared<ImageStore>();
  QQmlEngine engine;
  engine.addImageProvider(QLatin1String(kImageProviderId), new ImageProvider(store));
  const QString url = store->url_for(filled(12, 6, Qt::red));
  QQmlComponent component(&engine);
  // Synchronous loading lets the status be checked right after creation, without running events.
  component.setData(
      "import QtQuick\nImage { asynchronous: false; source: \"" + url.toUtf8() + "\" }", QUrl());
  std::unique_ptr<QObject> image(component.create());
  ASSERT_TRUE(image) << component.errorString().toStdString();
  EXPECT_EQ(image->property("status").toInt(), 1 /* Image.Ready */);
  EXPECT_EQ(image->property("sourceSize").toSize(), QSize(12, 6));
}

}  // namespace
}  // namespace korva::desktop::models
