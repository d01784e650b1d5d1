// The gallery: opens every window and page with fixture states and writes
// one PNG per shot and look, for people to look at (never compared).
//   gallery OUT_DIR [--only TEXT] [--languages CODE,CODE,...]
// --languages takes every shot with text in those languages in place of its own.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <cstdio>
#include <memory>

#include "core/error.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "shots.hpp"

namespace korva::desktop::gallery {
namespace {

const char* const kAccents[] = {"orange", "rose",  "teal", "pine",   "mustard",
                                "coffee", "slate", "bean", "purple", "blue"};

std::vector<Look> looks_of(Looks looks, const QStringList& languages) {
  std::vector<Look> out;
  const QString zh = QStringLiteral("zh-CN");
  const QString teal = QStringLiteral("teal");
  if (!languages.isEmpty() && looks != Looks::accents) {
    for (const QString& language : languages) {
      out.push_back({language, QStringLiteral("light"), teal});
      if (looks != Looks::one) out.push_back({language, QStringLiteral("dark"), teal});
    }
    return out;
  }
  switch (looks) {
    case Looks::one:
      out.push_back({zh, QStringLiteral("light"), teal});
      break;
    case Looks::themes:
      for (const char* theme : {"light", "dark"}) out.push_back({zh, theme, teal});
      break;
    case Looks::languages_and_themes:
      for (const char* language : {"zh-CN", "en", "ja"}) {
        for (const char* theme : {"light", "dark"}) out.push_back({language, theme, teal});
      }
      break;
    case Looks::accents:
      for (const char* theme : {"light", "dark"}) {
        for (const char* accent : kAccents) out.push_back({zh, theme, accent});
      }
      break;
  }
  return out;
}

QString file_name(const Shot& shot, const Look& look) {
  QString name = shot.name + QLatin1Char('.') + look.language + QLatin1Char('.') + look.theme;
  if (shot.looks == Looks::accents) name += QLatin1Char('.') + look.accent;
  return name + QStringLiteral(".png");
}

// Lets bindings, image loads and the first frame settle.
void settle() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 60) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

int run(const QString& out_dir, const QString& only, const QStringList& languages) {
  if (!QDir().mkpath(out_dir)) {
    std::fprintf(stderr, "gallery: cannot create %s\n", qPrintable(out_dir));
    return 1;
  }
  auto images = std::make_shared<models::ImageStore>();
  QQmlEngine engine;
  CatalogTranslator translator;
  prepare_ui_engine(engine, translator);
  engine.rootContext()->setContextProperty(QStringLiteral("download_page_address"),
                                           QStringLiteral("https://korvaline.example/korvaline"));
  engine.addImageProvider(QLatin1String(models::kImageProviderId), new models::ImageProvider(images));
  QStringList warnings;
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) warnings << e.toString();
  });

  int written = 0;
  for (const Shot& shot : all_shots()) {
    if (!only.isEmpty() && !shot.name.contains(only)) continue;
    for (const Look& look : looks_of(shot.looks, languages)) {
      switch_ui_language(engine, translator, look.language);
      std::unique_ptr<QObject> facade;
      if (shot.window_facade) {
        facade = shot.window_facade(images.get(), look);
      } else {
        auto main = std::make_unique<facades::MainWindow>(images.get());
        main->write_ui_language(look.language);
        main->write_theme(look.theme);
        main->write_accent_theme(look.accent);
        shot.fill(*main, look);
        facade = std::move(main);
      }
      std::unique_ptr<QQuickWindow> window;
      try {
        window.reset(create_window(engine, shot.window, facade.get(), "gallery"));
      } catch (const Error& e) {
        std::fprintf(stderr, "gallery: %s: %s\n", qPrintable(shot.name), e.full_text().c_str());
        return 1;
      }
      window->resize(shot.size);
      window->show();
      settle();
      if (shot.after_show) {
        shot.after_show(*window);
        settle();
      }
      const QString path = QDir(out_dir).filePath(file_name(shot, look));
      if (!window->grabWindow().save(path)) {
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
        return 1;
      }
      ++written;
    }
  }
  std::printf("gallery: %d pictures in %s\n", written, qPrintable(out_dir));
  if (!warnings.isEmpty()) {
    std::fprintf(stderr, "gallery: QML warnings:\n%s\n", qPrintable(warnings.join('\n')));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace korva::desktop::gallery

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: gallery OUT_DIR [--only TEXT] [--languages CODE,CODE,...]\n");
    return 2;
  }
  QString only;
  const qsizetype at = args.indexOf(QStringLiteral("--only"));
  if (at > 0 && at + 1 < args.size()) only = args[at + 1];
  QStringList languages;
  const qsizetype lat = args.indexOf(QStringLiteral("--languages"));
  if (lat > 0 && lat + 1 < args.size()) languages = args[lat + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
  return korva::desktop::gallery::run(args[1], only, languages);
}
