#pragma once

// IncomingRequestWindow's members. The desktop writes the first six; the
// labels and tooltips keep their defaults.

#define KORVA_INCOMING_REQUEST_WINDOW_MEMBERS(PROP, IMAGE, MODEL, ALIAS, SIGNAL, CALL) \
  PROP(bool, dark_mode, in, false)                                                     \
  PROP(QColor, accent_color, in, QColor(0x0F766E))                                     \
  /* The main window's strong accent. */                                               \
  PROP(QColor, accent_hover_color, in, QColor(0x0B5E55))                               \
  PROP(QString, sender_name, in, QString())                                            \
  PROP(QString, request_summary, in, QString())                                        \
  PROP(QString, request_id, in, QString())                                             \
  PROP(QString, cancel_label, in, QStringLiteral("取消"))                              \
  PROP(QString, cancel_tooltip, in, QStringLiteral("取消或拒绝这次接收请求。"))        \
  PROP(QString, accept_label, in, QStringLiteral("接受"))                              \
  PROP(QString, accept_tooltip, in, QStringLiteral("接受请求并开始接收文件。"))        \
  SIGNAL(accept_clicked, (const QString& request_id))                                  \
  SIGNAL(decline_clicked, (const QString& request_id))
