#pragma once

// AnnouncementWindow's members, set once when the window is created.

#define KORVA_ANNOUNCEMENT_WINDOW_MEMBERS(PROP, IMAGE, MODEL, ALIAS, SIGNAL, CALL) \
  PROP(QString, announcement_title, in, QString())                                 \
  PROP(QString, announcement_content, in, QString())                               \
  PROP(QString, severity_label, in, QString())                                     \
  /* True only when the theme setting is exactly "dark". */                        \
  PROP(bool, dark_mode, in, false)                                                 \
  PROP(bool, dismissible, in, true)                                                \
  MODEL(AnnouncementLinkRow, related_links)                                        \
  PROP(QColor, accent_color, in, QColor(0x0F766E))                                 \
  SIGNAL(close_clicked, ())                                                        \
  SIGNAL(link_clicked, (const QString& url))
