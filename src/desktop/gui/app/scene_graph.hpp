#pragma once

namespace korva::desktop {

// Picks how Qt Quick draws the windows; call before the first window exists.
// Without a GPU the OpenGL driver is Mesa's llvmpipe: loading it costs the
// first frame about a third of a second and keeps a render thread and a JIT
// compiler (some 50 MiB) for screens that are mostly still. Qt Quick's own
// software renderer repaints only what changed and needs none of it, so it is
// chosen when no GPU render node can be opened. A backend the user named
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.
void choose_scene_graph_backend();

}  // namespace korva::desktop
