#pragma once

namespace korva::desktop {

// Qt Quick 6.4 gives a drop-down neither a value nor an expand action for
// assistive technology: a combo box reads as its shown choice, or as nothing.
// Items that declare `accessible_value` (the shown choice), `accessible_expanded`
// and `accessible_expand()` answer with both instead. Safe to call again: the
// last call puts the hook ahead of Qt Quick's own.
void install_picker_accessibility();

}  // namespace korva::desktop
