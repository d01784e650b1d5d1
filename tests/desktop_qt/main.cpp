// Qt tests need an application object (with widgets, for the file dialogs) on
// the main thread; they never need a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <cstring>

// The other process of the single-instance tests (single_instance_test.cpp).
int run_single_instance_probe(const char* dir);
// The other process of the failed-start test (failed_start_test.cpp); it
// makes its own application object.
int run_failing_start();
// The other process of the ending test (failed_start_test.cpp).
int run_ending_start();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 2 && std::strcmp(argv[1], "--failing-start") == 0) return run_failing_start();
  if (argc == 2 && std::strcmp(argv[1], "--ending-start") == 0) return run_ending_start();
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--single-instance-probe") == 0) {
    return run_single_instance_probe(argv[2]);
  }
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
