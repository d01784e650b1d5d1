// Renders the application icon, the SVG the desktop draws its window and tray
// icon from, into the hicolor icon theme's sizes for the desktop entry.
//   korva_render_icons ICON.svg OUT_DIR
// writes OUT_DIR/hicolor/<n>x<n>/apps/korva-line.png for every size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korva_render_icons ICON.svg OUT_DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "korva_render_icons: cannot read %s\n", argv[1]);
    return 1;
  }
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/korva-line.png"))) {
      std::fprintf(stderr, "korva_render_icons: cannot write into %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
