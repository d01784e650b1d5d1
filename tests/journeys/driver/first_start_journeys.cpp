// First start, the first-use guide, and the nearby-device search.

#include "common.hpp"

namespace korva::journey {
namespace {

// Checks that the first-use guide shows and can be dismissed, that it stays away on a later start,
// and that refreshing nearby devices announces itself.
const QString kGotIt = QStringLiteral("got_it_touch");

KORVA_JOURNEY("guide-first-start") {
  main_window_up(j);
  j.wait("the guide is shown", [] { return shown(main_window(), kGotIt); });
  click_on(j, kGotIt);
  j.wait("the guide is gone", [] { return !shown(main_window(), kGotIt); });
}

KORVA_JOURNEY("guide-next-start") {
  main_window_up(j);
  // Gives a late guide time to appear; checking at once could pass too early.
  j.pause(1s);
  j.check("the guide stays away", [] { return !shown(main_window(), kGotIt); });
}

KORVA_JOURNEY("refresh-nearby") {
  main_window_up(j);
  open_nearby_tab(j);
  click_on(j, QStringLiteral("refresh_touch"));
  message_says(j, QStringLiteral("正在刷新附近设备…"));
}

}  // namespace
}  // namespace korva::journey
