#pragma once

// QuitConfirmWindow's members.

#define KORVA_QUIT_CONFIRM_WINDOW_MEMBERS(PROP, IMAGE, MODEL, ALIAS, SIGNAL, CALL) \
  PROP(bool, dark_mode, in, false)                                                 \
  PROP(QColor, accent_soft_color, in, QColor(0xF0FAF8))                            \
  SIGNAL(keep_using_clicked, ())                                                   \
  SIGNAL(quit_and_cancel_clicked, ())
