#pragma once

#include <functional>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// The one way the desktop changes its settings once started: the record is
// changed, the file is written when the record no longer matches it, and the
// listeners hear of the change. Nothing is written or told when the change
// leaves the record as it was.

// Several settings at once, one write. True when the record changed.
bool change_settings(AppState& state, const std::function<void(Settings&)>& change);

// One setting, typed.
template <class Row>
bool set_setting(AppState& state, Setting<Row> Settings::*member,
                 const typename Row::value_type& value) {
  return change_settings(state, [&](Settings& s) { (s.*member).set(value); });
}

// Writes the record when it differs from what the file holds since the last
// write (or the read at start-up); a failed write is tried again at the next
// change.
void save_settings(AppState& state);

// Stores the favourites under favoriteDevices.
void save_favorites(AppState& state);

}  // namespace korva::desktop
