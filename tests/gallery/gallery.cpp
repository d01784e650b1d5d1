// The gallery: opens every window and page with fixture states and writes
// one PNG per shot and look, for people to look at (never compared).
//   gallery OUT_DIR [--only TEXT] [--languages CODE,CODE,...] [--part K/N]
//   gallery --contrast [--only TEXT] [--part K/N]   (checks what is drawn; see contrast.hpp)
// --part K/N takes only every Nth shot, starting at the Kth (from 0).
// --languages takes every shot with text in those languages in place of its own.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <cstdio>

#include "core/error.hpp"
#include "contrast.hpp"
#include "shot_window.hpp"
#include "shots.hpp"

namespace korva::desktop::gallery {
namespace {

// Lists the looks a shot is pictured in. `languages` takes the place of the shot's own languages,
// except for accent shots, which stay in zh-CN. A themes shot with "en,ja" gives four looks;
// without languages, one gives 1, themes 2, languages_and_themes 6 and accents 20.
std::vector<Look> looks_of(Looks looks, const QStringList& languages) {
  std::vector<Look> out;
  const QString zh = QStringLiteral("zh-CN");
  const QString teal = QStringLiteral("teal");
  if (!languages.isEmpty() && looks != Looks::accents) {
    for (const QString& language : languages) {
      out.push_back({language, QStringLiteral("light"), teal});
      // A shot with a single look stays light, one picture per language.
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
  // Accent shots differ in the accent alone within a theme, so without it in the name their
  // pictures would overwrite one another. The names read "shell-send.en.dark.png" and
  // "shell-accent.zh-CN.dark.blue.png".
  if (shot.looks == Looks::accents) name += QLatin1Char('.') + look.accent;
  return name + QStringLiteral(".png");
}

// Stops with 1 at the first window that cannot be made or file that cannot be written; pictures
// saved before that stay in the directory.
int run(const QString& out_dir, const QString& only, const QStringList& languages, int part,
        int parts) {
  if (!QDir().mkpath(out_dir)) {
    std::fprintf(stderr, "gallery: cannot create %s\n", qPrintable(out_dir));
    return 1;
  }
  ShotEngine shots;
  int written = 0;
  const auto& table = all_shots();
  for (size_t i = 0; i < table.size(); ++i) {
    const Shot& shot = table[i];
    if (parts > 1 && static_cast<int>(i % parts) != part) continue;
    if (!only.isEmpty() && !shot.name.contains(only)) continue;
    for (const Look& look : looks_of(shot.looks, languages)) {
      // Made anew for each look, so a window and its facade are gone before the next look is
      // opened, and both go before the engine.
      OpenShot open;
      try {
        open = shots.open(shot, look);
      } catch (const Error& e) {
        std::fprintf(stderr, "gallery: %s: %s\n", qPrintable(shot.name), e.full_text().c_str());
        return 1;
      }
      const QString path = QDir(out_dir).filePath(file_name(shot, look));
      if (!open.window->grabWindow().save(path)) {
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
        return 1;
      }
      ++written;
    }
  }
  std::printf("gallery: %d pictures in %s\n", written, qPrintable(out_dir));
  // Looked at after the loop, so the pictures are there to look at even when QML warnings make the
  // run fail.
  if (!shots.warnings().isEmpty()) {
    std::fprintf(stderr, "gallery: QML warnings:\n%s\n", qPrintable(shots.warnings().join('\n')));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace korva::desktop::gallery

int main(int argc, char** argv) {
  // Must be set before the application object, which loads the platform plugin as it is made. A
  // value from the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The choice has to come before the first window sets up its scene graph; software rendering
  // needs no graphics card.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  // The style has to be chosen before any QML that imports the controls is loaded.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  const QStringList args = QCoreApplication::arguments();
  QString only;
  const qsizetype at = args.indexOf(QStringLiteral("--only"));
  // An option at the very end has no value and is ignored, which leaves `only` empty and matches
  // every name.
  if (at > 0 && at + 1 < args.size()) only = args[at + 1];
  int part = 0;
  int parts = 1;
  const qsizetype pat = args.indexOf(QStringLiteral("--part"));
  if (pat > 0 && pat + 1 < args.size()) {
    const QStringList split = args[pat + 1].split(QLatin1Char('/'));
    // Anything not in the form K/N keeps the whole table, and N below 1 counts as 1. K runs from 0
    // to N - 1, as no place in the table leaves a remainder of N.
    if (split.size() == 2) {
      part = split[0].toInt();
      parts = std::max(1, split[1].toInt());
    }
  }
  // Comes before the usage check, which would turn down a first argument starting with a dash.
  if (args.size() >= 2 && args[1] == QStringLiteral("--contrast")) {
    return korva::desktop::gallery::check_contrast(only, part, parts);
  }
  if (args.size() < 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr,
                 "usage: gallery OUT_DIR [--only TEXT] [--languages CODE,CODE,...] [--part K/N]\n"
                 "       gallery --contrast [--only TEXT] [--part K/N]\n");
    return 2;
  }
  QStringList languages;
  const qsizetype lat = args.indexOf(QStringLiteral("--languages"));
  // Empty codes are dropped, so "en,,ja" gives two languages.
  if (lat > 0 && lat + 1 < args.size()) languages = args[lat + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
  return korva::desktop::gallery::run(args[1], only, languages, part, parts);
}
