/*
 * Sets up what the interface needs before its windows load: translations, icons, font and
 * application identity. `prepare_ui_engine` registers the image provider and context properties
 * with the QML engine and installs the translator; `switch_ui_language` later changes the language
 * in place. Texts are looked up in the desktop's own catalog first and then in Qt's. Icons are SVG
 * resources rendered on request, at the size and in the tint asked for.
 */
#include "desktop/gui/app/ui_setup.hpp"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <string>

#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/gui/app/compositing.hpp"
#include "desktop/gui/app/launcher_entry.hpp"
#include "desktop/gui/app/ui_windows.hpp"

namespace korva::desktop {

namespace {

// The toolkit's catalog for a language of the desktop ("zh-CN" is zh_CN);
// false where none is installed, which leaves the toolkit's English.
bool load_toolkit_catalog(QTranslator& translator, const QString& code) {
  QString name = code;
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  return translator.load(QStringLiteral("qtbase_") + name,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace

CatalogTranslator::CatalogTranslator() { (void)load_toolkit_catalog(toolkit_, language_); }

void CatalogTranslator::set_language(const QString& code) {
  language_ = code;
  // A load starts by dropping the last catalog: a language without one shows
  // the toolkit's English, never the language before.
  (void)load_toolkit_catalog(toolkit_, code);
}

// The desktop's catalog is keyed by the source text alone, so the same text has one translation in
// every context; context, disambiguation and n matter only to the toolkit's catalog. A text found
// in neither comes back empty, and Qt then shows the source text.
QString CatalogTranslator::translate(const char* context, const char* source,
                                     const char* disambiguation, int n) const {
  if (source == nullptr) return {};
  const TranslationCatalog* catalog = translation_catalog(language_.toStdString());
  if (catalog != nullptr) {
    const auto it = catalog->find(std::string(source));
    if (it != catalog->end()) return QString::fromStdString(it->second);
  }
  return toolkit_.translate(context, source, disambiguation, n);
}

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

// The id is an icon name, optionally followed by a tint: "close/ff8800" is opaque orange, and
// eight digits put alpha first, so "close/80ff0000" is half-transparent red. An id of another
// shape or an icon that does not load gives a null image.
QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  static const QRegularExpression shape(
      QStringLiteral("^([a-z0-9-]+)(?:/([0-9a-fA-F]{6}|[0-9a-fA-F]{8}))?$"));
  const QRegularExpressionMatch match = shape.match(id);
  if (!match.hasMatch()) return {};
  QSvgRenderer renderer(QStringLiteral(":/KorvaLine/Ui/icons/") + match.captured(1) +
                        QStringLiteral(".svg"));
  if (!renderer.isValid()) return {};
  QSize out = renderer.defaultSize();
  // Each side that is given replaces the default on its own, and the drawing is rendered at that
  // size instead of being scaled as a bitmap.
  if (requested_size.width() > 0) out.setWidth(requested_size.width());
  if (requested_size.height() > 0) out.setHeight(requested_size.height());
  QImage image(out, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is handed out.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    if (!match.captured(2).isEmpty()) {
      // The drawing is only a mask: every covered pixel takes the tint.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(image.rect(), QColor(QLatin1Char('#') + match.captured(2)));
    }
  }
  if (size != nullptr) *size = out;
  return image;
}

void set_application_identity() {
  QGuiApplication::setApplicationName(QStringLiteral("KorvaLine"));
  // The desktop environment uses this name to match the windows to their desktop entry.
  QGuiApplication::setDesktopFileName(QLatin1String(kDesktopEntryId));
}

QIcon app_icon() {
  QIcon icon;
  QSvgRenderer renderer(QStringLiteral(":/KorvaLine/Ui/icons/logo.svg"));
  if (!renderer.isValid()) return icon;
  // Each size is rendered from the vector drawing, so small icons are not shrunk from a large one.
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Painting must be finished before the image is turned into a pixmap.
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// Qt takes each glyph from the first family that has it. Chinese, Japanese and Korean share code
// points but draw them differently, so the family for the language stands ahead of the SC one,
// which remains as a fallback.
void apply_ui_font(const QString& language) {
  QString cjk = QStringLiteral("Noto Sans CJK SC");
  if (language == QLatin1String("ja")) cjk = QStringLiteral("Noto Sans CJK JP");
  if (language == QLatin1String("ko")) cjk = QStringLiteral("Noto Sans CJK KR");
  QFont font = QGuiApplication::font();
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), cjk,
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(12);
  QGuiApplication::setFont(font);
}

// Call it before loading any QML that uses the icons or the two context properties. The engine
// takes ownership of the provider but not of the translator, which the caller must keep alive
// while it is installed.
void prepare_ui_engine(QQmlEngine& engine, CatalogTranslator& translator) {
  add_ui_module(engine);
  engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
  engine.rootContext()->setContextProperty(QStringLiteral("download_page_address"),
                                           QString::fromStdString(download_page_address()));
  engine.rootContext()->setContextProperty(QStringLiteral("window_compositing"),
                                           window_system_composites());
  QCoreApplication::installTranslator(&translator);
  apply_ui_font(translator.language());
}

// `retranslate` evaluates the translated bindings again at once, so the translator must already
// hold the new language by then. Choosing the current language again does nothing.
void switch_ui_language(QQmlEngine& engine, CatalogTranslator& translator,
                        const QString& language) {
  if (language == translator.language()) return;
  translator.set_language(language);
  apply_ui_font(language);
  engine.retranslate();
}

}  // namespace korva::desktop
