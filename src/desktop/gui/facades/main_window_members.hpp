#pragma once

// MainWindow's members: one line each, in the order of the window's
// interface. Names used elsewhere for the same member are noted where they
// differ and are not obvious. `in` properties are read-only to QML.
// Defaults that are user-visible texts are the Chinese source texts; the
// desktop writes them translated.

#define KORVA_MAIN_WINDOW_MEMBERS(PROP, IMAGE, MODEL, ALIAS, SIGNAL, CALL)                       \
  /* Shell: rail, status bar, summaries, clocks, theme. */                                       \
  PROP(QString, current_page, in, QStringLiteral("send"))                                        \
  PROP(int, send_badge_count, in, 0)                                                             \
  PROP(int, receive_badge_count, in, 0)                                                          \
  /* Also the settings page's status text; the page writes it. */                                \
  PROP(QString, device_name_hint, inout, QStringLiteral("设备名称用于让其他设备识别这台设备。")) \
  PROP(QString, local_device_name, in, QStringLiteral("KorvaLine"))                              \
  PROP(QString, app_version, in, QString())                                                      \
  PROP(bool, about_dialog_visible, window, false)                                                \
  PROP(QString, status_line_text, in, QStringLiteral("就绪"))                                    \
  PROP(int, task_count, in, 0)                                                                   \
  /* Some task row or pairing-code receive exists. */                                            \
  PROP(bool, has_tasks, in, false)                                                               \
  PROP(QString, selected_target_name, in, QString())                                             \
  PROP(QString, send_summary, in, QStringLiteral("共 0 项 · 约 0 B"))                            \
  PROP(QString, receive_summary, in, QStringLiteral("0 个请求待接受 · 0 个传输正在进行中"))      \
  PROP(QString, history_summary, in, QStringLiteral("共 0 条历史记录，发送 0 条，接收 0 条"))    \
  IMAGE(preview_image, in)                                                                       \
  PROP(double, preview_fit_scale, out, 1.0)                                                      \
  PROP(double, preview_shown_width, out, 0.0)                                                    \
  PROP(double, preview_shown_height, out, 0.0)                                                   \
  PROP(double, preview_panel_width, out, 160.0)                                                  \
  PROP(QString, task_count_label, out, QStringLiteral("无任务"))                                 \
  PROP(QString, task_button_tooltip, out, QStringLiteral("打开传输任务窗口。"))                  \
  PROP(QPointF, task_button_position, out, QPointF())                                            \
  PROP(double, tasks_window_anchor_x, out, 0.0)                                                  \
  PROP(double, tasks_window_anchor_y, out, 0.0)                                                  \
  PROP(QString, about_title, out, QStringLiteral("关于 KorvaLine"))                              \
  PROP(double, page_column_width, out, 0.0)                                                      \
  PROP(double, send_page_weight, out, 1.0)                                                       \
  /* A nearby-device search runs (written from the state). */                                    \
  PROP(bool, busy, in, false)                                                                    \
  PROP(bool, blink_requested, in, false)                                                         \
  PROP(double, spinner_angle, out, 0.0)                                                          \
  PROP(int, dots_phase, out, 1)                                                                  \
  PROP(bool, blink_on, out, false)                                                               \
  /* The settings page writes the chosen theme; the settings save reads it. */                   \
  PROP(QString, theme, inout, QStringLiteral("system"))                                          \
  PROP(QString, accent_theme, inout, QStringLiteral("teal"))                                     \
  PROP(bool, dark_mode, out, false)                                                              \
  PROP(QColor, accent, out, QColor(0x0F766E))                                                    \
  PROP(QColor, accent_strong, out, QColor(0x0B5E55))                                             \
  PROP(QColor, accent_light, out, QColor(0x7FC4BB))                                              \
  PROP(QColor, accent_soft, out, QColor(0xF0FAF8))                                               \
  PROP(QColor, surface, out, QColor(0xFFFFFF))                                                   \
  SIGNAL(navigate, (const QString& page))                                                        \
  SIGNAL(open_transfer_tasks, ())                                                                \
  /* Backed by the settings file. */                                                             \
  PROP(QString, receive_folder, inout, QString())                                                \
  PROP(bool, notifications_enabled, inout, false)                                                \
  PROP(QString, close_action, inout, QStringLiteral("tray"))                                     \
  PROP(bool, transfer_logs_enabled, inout, false)                                                \
  PROP(bool, auto_accept_requests, inout, false)                                                 \
  PROP(bool, allow_lan_discovery, inout, true)                                                   \
  PROP(bool, enhanced_device_discovery, inout, false)                                            \
  PROP(bool, transfer_logs_baseline, in, false)                                                  \
  PROP(bool, quick_guide_dismissed, in, false)                                                   \
  PROP(QString, identity_code, in, QString())                                                    \
  PROP(QString, device_name_input, inout, QString())                                             \
  /* The settings page re-checks the name as it is typed. */                                     \
  PROP(bool, device_name_valid, inout, false)                                                    \
  PROP(QString, ui_language, in, QStringLiteral("zh-CN"))                                        \
  PROP(QString, language_setting, in, QStringLiteral("system"))                                  \
  PROP(bool, tray_supported, in, false)                                                          \
  PROP(bool, settings_row_enabled, in, false)                                                    \
  /* Clicks on the settings title since another page was shown. */                               \
  PROP(int, settings_view_state, inout, 0)                                                       \
  /* The title clicks revealed the transfer-log option; never saved. */                          \
  PROP(bool, diagnostics_unlocked, inout, false)                                                 \
  /* The "lan-recv" service reports the identity code online. */                                 \
  PROP(bool, identity_online, in, false)                                                         \
  /* Send page. */                                                                               \
  PROP(QString, send_text, inout, QString())                                                     \
  PROP(int, send_text_bytes, in, 0)                                                              \
  MODEL(SendItemRow, send_items)                                                                 \
  MODEL(ClipboardImageRow, clipboard_image_rows)                                                 \
  ALIAS(send_page_rows, clipboard_image_rows)                                                    \
  PROP(int, send_item_count, in, 0)                                                              \
  PROP(int, send_file_count, in, 0)                                                              \
  PROP(int, send_folder_count, in, 0)                                                            \
  PROP(int, send_image_count, in, 0)                                                             \
  PROP(QString, send_list_caption, in, QString())                                                \
  PROP(bool, file_drop_highlight, in, false)                                                     \
  PROP(QString, device_tab, inout, QStringLiteral("favorites"))                                  \
  MODEL(DeviceRow, favorite_devices)                                                             \
  MODEL(DeviceRow, nearby_devices)                                                               \
  /* A full nearby list left devices out lately; empty otherwise. */                             \
  PROP(QString, nearby_dropped_note, in, QString())                                              \
  MODEL(DeviceRow, online_favorite_rows)                                                         \
  MODEL(DeviceRow, offline_favorite_rows)                                                        \
  PROP(QString, selected_target_status, in, QString())                                           \
  PROP(bool, target_job_flag, in, false)                                                         \
  /* Content and target are ready: the send-now bar's form and button. */                        \
  PROP(bool, send_ready, in, false)                                                              \
  PROP(bool, send_pairing_creating, in, false)                                                   \
  PROP(QString, active_pairing_text, in, QString())                                              \
  PROP(bool, send_pairing_ready, in, false)                                                      \
  /* Receive page. */                                                                            \
  MODEL(PendingRequestRow, incoming_requests)                                                    \
  PROP(bool, lan_receive_running, in, false)                                                     \
  /* The start of the last received text (6000 characters). */                                    \
  PROP(QString, received_text, in, QString())                                                    \
  PROP(bool, tasks_failed, in, false)                                                            \
  PROP(bool, tasks_window_open, in, false)                                                       \
  /* History page. */                                                                            \
  MODEL(HistoryRow, history_groups)                                                              \
  PROP(QString, history_filter, inout, QStringLiteral("all"))                                    \
  PROP(QString, history_search, inout, QString())                                                \
  PROP(bool, history_manage_mode, in, false)                                                     \
  PROP(int, history_selected_count, in, 0)                                                       \
  PROP(int, history_shown_count, in, 0)                                                          \
  PROP(bool, history_all_selected, in, false)                                                    \
  MODEL(HistoryImagePreview, history_entry_rows)                                                 \
  MODEL(HistoryDetailRow, history_detail_rows)                                                   \
  PROP(bool, history_delete_dialog_visible, in, false)                                           \
  PROP(bool, history_delete_all, in, false)                                                      \
  PROP(int, history_delete_count, in, 0)                                                         \
  /* Settings page. */                                                                           \
  MODEL(RelayUrlRow, custom_relays)                                                              \
  ALIAS(settings_page_rows, custom_relays)                                                       \
  PROP(QString, relay_input, inout, QString())                                                   \
  PROP(bool, lan_firewall_rule_present, in, false)                                               \
  /* A firewall-rule request runs; the switch waits for it. */                                     \
  PROP(bool, firewall_request_pending, in, false)                                                \
  PROP(bool, enhanced_discovery_switch_enabled, in, false)                                       \
  /* Nothing filters the discovery port: the switch stays on. */                                 \
  PROP(bool, enhanced_discovery_fixed, in, false)                                       \
  /* Dialogs and panels; the dialogs close themselves through their flags. */                    \
  PROP(bool, add_remote_device_dialog_visible, inout, false)                                     \
  PROP(QString, remote_code_input, inout, QString())                                             \
  PROP(bool, remote_code_valid, inout, false)                                                    \
  PROP(bool, remote_code_checking, inout, false)                                                 \
  PROP(QString, remote_device_message, inout, QString())                                         \
  PROP(bool, confirm_favorite_dialog_visible, in, false)                                         \
  PROP(QString, confirm_favorite_text, in, QString())                                            \
  PROP(bool, rename_dialog_visible, inout, false)                                                \
  PROP(QString, rename_target, in, QString())                                                    \
  PROP(QString, rename_text, inout, QString())                                                   \
  PROP(bool, rename_is_favorite, in, false)                                                      \
  PROP(QString, rename_device_title, in, QStringLiteral("修改设备名称"))                         \
  PROP(bool, rename_device_name_valid, inout, false)                                             \
  PROP(bool, identity_cleared_dialog_visible, inout, false)                                      \
  PROP(bool, send_code_dialog_visible, inout, false)                                             \
  PROP(QString, send_code_text, inout, QString())                                                \
  PROP(bool, send_code_custom, inout, false)                                                     \
  PROP(bool, send_code_retry, inout, false)                                                      \
  /* The typed code may be confirmed (a retried code is). */                                     \
  PROP(bool, send_pairing_code_valid, inout, false)                                              \
  PROP(bool, receive_code_dialog_visible, window, false)                                         \
  PROP(QString, receive_pairing_code, inout, QString())                                          \
  PROP(bool, receive_pairing_code_valid, inout, false)                                           \
  /* Opens the notice dialog; passing messages go to warning_text. */                            \
  PROP(QString, notice_text, in, QString())                                                      \
  PROP(QString, warning_text, in, QString())                                                     \
  PROP(bool, image_preview_visible, inout, false)                                                \
  PROP(QString, preview_title, in, QString())                                                    \
  PROP(int, preview_index, in, 0)                                                                \
  /* Images the preview steps through. */                                                        \
  PROP(int, image_preview_count, in, 0)                                                          \
  /* Updates. */                                                                                 \
  PROP(bool, update_dialog_visible, inout, false)                                                \
  PROP(bool, update_available, in, false)                                                        \
  PROP(bool, update_checking, in, false)                                                         \
  PROP(bool, update_downloading, in, false)                                                      \
  PROP(bool, update_ready, in, false)                                                            \
  PROP(QString, update_latest_version, in, QString())                                            \
  PROP(QString, update_package_size, in, QString())                                              \
  PROP(QString, update_sha256, in, QString())                                                    \
  PROP(QString, update_status_text, in, QString())                                               \
  PROP(QString, update_detail_text, in, QString())                                               \
  /* Callbacks. */                                                                               \
  SIGNAL(send_text_changed, (const QString& text))                                               \
  SIGNAL(dismiss_quick_guide, ())                                                                \
  SIGNAL(choose_files, ())                                                                       \
  SIGNAL(choose_folder, ())                                                                      \
  CALL(bool, paste_clipboard_image, (), (), false)                                               \
  SIGNAL(remove_send_item, (int index))                                                          \
  SIGNAL(clear_send_items, ())                                                                   \
  SIGNAL(preview_send_image, (int index))                                                        \
  SIGNAL(send_now, ())                                                                           \
  SIGNAL(select_target, (const QString& key))                                                    \
  SIGNAL(refresh_nearby, ())                                                                     \
  SIGNAL(explain_device_status, (const QString& key))                                            \
  SIGNAL(stop_device_job, (const QString& key))                                                  \
  /* A send-pairing entry's code; its "host" child. */                                           \
  SIGNAL(copy_pairing_code, (const QString& key))                                                \
  SIGNAL(close_send_pairing, (const QString& key))                                               \
  SIGNAL(open_rename_device, (const QString& key))                                               \
  SIGNAL(request_remove_favorite, (const QString& key))                                          \
  SIGNAL(confirm_remove_favorite, ())                                                            \
  SIGNAL(cancel_remove_favorite, ())                                                             \
  SIGNAL(save_rename, (const QString& name))                                                     \
  SIGNAL(cancel_rename, ())                                                                      \
  SIGNAL(verify_remote_device, (const QString& code))                                            \
  SIGNAL(request_send_pairing, (const QString& code))                                            \
  SIGNAL(start_code_receive, (const QString& code))                                              \
  SIGNAL(cancel_pairing_receive, (const QString& job_key))                                       \
  SIGNAL(accept_request, (const QString& request_id))                                            \
  SIGNAL(decline_request, (const QString& request_id))                                           \
  SIGNAL(request_identity_renewal, ())                                                           \
  /* Starts or stops the "lan-recv" service; no element raises it. */                           \
  SIGNAL(toggle_lan_receive_service, ())                                                         \
  SIGNAL(set_history_filter, (const QString& key))                                               \
  SIGNAL(set_history_search, (const QString& text))                                              \
  SIGNAL(select_all_history, ())                                                                 \
  SIGNAL(clear_history_selection, ())                                                            \
  SIGNAL(end_history_selection, ())                                                              \
  SIGNAL(toggle_history_selection, (const QString& id))                                          \
  SIGNAL(toggle_history_details, (const QString& id))                                            \
  SIGNAL(request_delete_selected_history, ())                                                    \
  SIGNAL(request_clear_history, ())                                                              \
  SIGNAL(confirm_history_delete, ())                                                             \
  SIGNAL(cancel_history_delete, ())                                                              \
  SIGNAL(retry_transfer, (const QString& id))                                                    \
  /* The handler opens the image by its path. */                                                 \
  SIGNAL(preview_history_image, (const QString& path))                                           \
  /* -1 for the previous image, 1 for the next. */                                               \
  SIGNAL(show_preview_image, (int step))                                                         \
  SIGNAL(copy_preview_image, ())                                                                 \
  SIGNAL(save_preview_image, ())                                                                 \
  SIGNAL(copy_text, (const QString& text))                                                       \
  SIGNAL(open_path, (const QString& path))                                                       \
  SIGNAL(show_in_folder, (const QString& path))                                                  \
  SIGNAL(open_link, (const QString& url))                                                        \
  SIGNAL(choose_receive_folder, ())                                                              \
  SIGNAL(open_receive_folder, ())                                                                \
  /* Reveals the transfer logs' folder; no element raises it. */                                 \
  SIGNAL(open_logs_folder, ())                                                                   \
  SIGNAL(set_device_name, (const QString& name))                                                 \
  SIGNAL(set_language, (const QString& code))                                                    \
  SIGNAL(apply_settings, ())                                                                     \
  /* "exit" or "tray". */                                                                        \
  SIGNAL(close_action_changed, (const QString& action))                                          \
  SIGNAL(add_relay, (const QString& url))                                                        \
  /* Position in the custom relay list. */                                                       \
  SIGNAL(remove_relay, (int position))                                                           \
  SIGNAL(request_update_check, ())                                                               \
  SIGNAL(request_update_download, ())                                                            \
  SIGNAL(request_update_install, ())                                                             \
  SIGNAL(close_notice, ())                                                                       \
  CALL(QString, normalize_pairing_code, (const QString& text), (text), QString())                \
  CALL(QString, normalize_identity_code, (const QString& text), (text), QString())               \
  CALL(bool, is_valid_pairing_code, (const QString& text), (text), false)                        \
  CALL(bool, is_valid_identity_code, (const QString& text), (text), false)                       \
  CALL(bool, is_valid_device_name, (const QString& text), (text), false)                         \
  CALL(bool, is_valid_favorite_name, (const QString& text), (text), false)                       \
  CALL(QString, clamp_favorite_name, (const QString& text), (text), QString())
