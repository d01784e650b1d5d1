/*
 * Looks in /dev/dri for a render node this process can open for reading and writing, and switches
 * Qt Quick to software drawing when there is none.
 */
#include "desktop/gui/app/scene_graph.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QQuickWindow>
#include <QtGlobal>
#include <filesystem>
#include <system_error>

namespace korva::desktop {
namespace {

bool gpu_render_node_usable() {
  std::error_code error;
  // With an error code passed in, a missing /dev/dri gives no entries instead of throwing, so it
  // counts as no GPU.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace

void choose_scene_graph_backend() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
      !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    return;
  }
  if (!gpu_render_node_usable()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace korva::desktop
