#pragma once

#include <QString>

namespace korva::desktop::gallery {

// Opens every shot (those whose name contains `only`) in both themes and
// every accent and checks every text drawn against the fills under it, at
// rest, with each hoverable element hovered and each button pressed: all
// must reach 4.5 : 1. Prints each failing pair; returns the exit code.
// With `parts` above 1 only the shots whose place in the table leaves `part`
// when divided by `parts`.
int check_contrast(const QString& only, int part = 0, int parts = 1);

}  // namespace korva::desktop::gallery
