#pragma once

#include <QIcon>
#include <QQuickImageProvider>
#include <QString>
#include <QTranslator>

class QQmlEngine;

namespace korva::desktop {

// qsTr() through the built-in catalogs: the Chinese source text is the key.
// The source language (and any language without a catalog) shows the source.
// What the catalogs lack, the toolkit's own texts (its file dialogs), comes
// from the toolkit's installed catalog for the same language.
class CatalogTranslator : public QTranslator {
 public:
  CatalogTranslator();
  void set_language(const QString& code);
  const QString& language() const { return language_; }

  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override;
  bool isEmpty() const override { return false; }

 private:
  QString language_ = QStringLiteral("zh-CN");
  QTranslator toolkit_;
};

// "image://icon/<name>" draws ui/icons/<name>.svg in its own colours;
// "image://icon/<name>/<hex argb>" uses the drawing as an alpha mask filled
// with that colour.
class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;
};

// The program logo at the usual icon sizes.
QIcon app_icon();
// The application's name and the desktop entry it is installed with, by
// which docks and menus match its windows and its taskbar progress.
void set_application_identity();

// The default font: the family list the screens are drawn for, then fonts that
// carry Latin and the CJK script of `language`, so no glyph shows as a box.
void apply_ui_font(const QString& language);

// Everything an engine needs before it loads a window: the module, the icon
// provider, the translator (installed on the application) and the product's
// download page address (`download_page_address`, empty when the build names
// no download site).
void prepare_ui_engine(QQmlEngine& engine, CatalogTranslator& translator);

// Switches the translator and the application font and re-evaluates every
// qsTr() of the engine.
void switch_ui_language(QQmlEngine& engine, CatalogTranslator& translator, const QString& language);

}  // namespace korva::desktop
