#pragma once

// TransferTasksWindow's members. All properties are written by the desktop;
// `pending_requests` is the main window's `incoming_requests` model object.

#define KORVA_TRANSFER_TASKS_WINDOW_MEMBERS(PROP, IMAGE, MODEL, ALIAS, SIGNAL, CALL) \
  PROP(QColor, accent_color, in, QColor(0x0F766E))                                   \
  PROP(QColor, accent_strong_color, in, QColor(0x0B5E55))                            \
  PROP(QColor, accent_tint_color, in, QColor(0xF0FAF8))                              \
  PROP(bool, dark_mode, in, false)                                                   \
  PROP(int, task_count, in, 0)                                                       \
  PROP(bool, has_tasks, in, false)                                                   \
  PROP(bool, shown, in, false)                                                       \
  PROP(bool, animating, in, false)                                                   \
  /* Some task row reads "失败"; no element reads it. */                           \
  PROP(bool, has_failed_task, in, false)                                             \
  MODEL(TaskGroupRow, tasks)                                                         \
  MODEL(TaskItemRow, sent_items)                                                     \
  MODEL(TaskItemRow, received_items)                                                 \
  MODEL(PendingRequestRow, pending_requests)                                         \
  SIGNAL(hide_clicked, ())                                                           \
  SIGNAL(auto_hide_requested, ())                                                    \
  SIGNAL(cancel_task, (const QString& job_key))                                      \
  SIGNAL(open_location, (const QString& path))                                       \
  SIGNAL(toggle_sent_expanded, (const QString& job_key))                             \
  SIGNAL(toggle_received_expanded, (const QString& job_key))                         \
  SIGNAL(cancel_pairing_receive, (const QString& job_key))
