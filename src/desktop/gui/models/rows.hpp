#pragma once

// The row records of the windows' list models, with the fields, names and
// order of the desktop code that builds them.

#include "desktop/gui/models/row_record.hpp"

namespace korva::desktop::models {

// One transfer job in the tasks window (16 texts, 4 numbers, 5 flags).
// `time_text` is the remaining-time line; the start clock is `started_at`.
#define KORVA_TASK_GROUP_ROW_FIELDS(F) \
  F(QString, done_count_text)          \
  F(QString, status_line)              \
  F(QString, direction)                \
  F(QString, job_key)                  \
  F(QString, method)                   \
  F(QString, peer_label)               \
  F(QString, location)                 \
  F(QString, progress_text)            \
  F(QString, remaining_count_text)     \
  F(QString, time_text)                \
  F(QString, speed_text)               \
  F(QString, started_at)               \
  F(QString, status_key)               \
  F(QString, status_text)              \
  F(QString, summary)                  \
  F(QString, item_count_text)          \
  F(qint32, items_height)              \
  F(double, progress)                  \
  F(qint32, item_row_count)            \
  F(double, amount_total)              \
  F(bool, has_item_rows)               \
  F(bool, has_location)                \
  F(bool, expanded)                    \
  F(bool, has_folders)                 \
  F(bool, show_progress)
KORVA_ROW_RECORD(TaskGroupRow, KORVA_TASK_GROUP_ROW_FIELDS);

// The current item of an expanded job (9 texts, 2 images, float, int, 3 flags).
#define KORVA_TASK_ITEM_ROW_FIELDS(F) \
  F(QString, detail_text)             \
  F(QString, kind)                    \
  F(QString, name)                    \
  F(QString, path)                    \
  F(QString, percent_text)            \
  F(QString, job_key)                 \
  F(QString, status_key)              \
  F(QString, status_text)             \
  F(QString, extra_text)              \
  F(QImage, preview)                  \
  F(QImage, icon)                     \
  F(double, progress)                 \
  F(qint32, row_height)               \
  F(bool, can_open)                   \
  F(bool, has_icon)                   \
  F(bool, extra_flag)
KORVA_ROW_RECORD(TaskItemRow, KORVA_TASK_ITEM_ROW_FIELDS);

// An incoming request or a pairing-code receive waiting for its sender
// (5 texts, 3 flags); one model shared by the main and the tasks window.
#define KORVA_PENDING_REQUEST_ROW_FIELDS(F) \
  F(QString, action_label)                  \
  F(QString, job_key)                       \
  F(QString, title)                         \
  F(QString, state_text)                    \
  F(QString, summary)                       \
  F(bool, accept_sent)                      \
  F(bool, is_request)                       \
  F(bool, decline_sent)
KORVA_ROW_RECORD(PendingRequestRow, KORVA_PENDING_REQUEST_ROW_FIELDS);

// The announcement window's related link (at most one row).
#define KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS(F) \
  F(QString, label)                           \
  F(QString, url)
KORVA_ROW_RECORD(AnnouncementLinkRow, KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS);

// A favourite or nearby device (5 texts, 8 flags). `target_key` of a
// favourite is "favorite:" + its endpoint id.
#define KORVA_DEVICE_ROW_FIELDS(F) \
  F(QString, subtitle)             \
  F(QString, platform)             \
  F(QString, target_key)           \
  F(QString, display_name)         \
  F(QString, state_text)           \
  F(bool, remote)                  \
  F(bool, favorite)                \
  F(bool, identity_changed)        \
  F(bool, online)                  \
  F(bool, has_pairing_job)         \
  F(bool, available)               \
  F(bool, selected)                \
  F(bool, pairing_pending)
KORVA_ROW_RECORD(DeviceRow, KORVA_DEVICE_ROW_FIELDS);

// A file, folder or text of the send list; clipboard images get no row here.
#define KORVA_SEND_ITEM_ROW_FIELDS(F) \
  F(QImage, icon)                     \
  F(bool, has_icon)                   \
  F(QString, name)                    \
  F(QString, kind)                    \
  F(QString, detail)                  \
  F(QString, path)                    \
  F(qint32, id)
KORVA_ROW_RECORD(SendItemRow, KORVA_SEND_ITEM_ROW_FIELDS);

// A clipboard image of the send list; `position` counts the whole send list.
#define KORVA_CLIPBOARD_IMAGE_ROW_FIELDS(F) \
  F(QImage, preview)                        \
  F(qint32, position)
KORVA_ROW_RECORD(ClipboardImageRow, KORVA_CLIPBOARD_IMAGE_ROW_FIELDS);

// A history entry (11 texts, 1 int, 5 flags). `record_detail` is the stored
// connection method ("P2P"/"中继").
#define KORVA_HISTORY_ROW_FIELDS(F) \
  F(QString, direction)             \
  F(QString, peer_title)            \
  F(QString, day_header)            \
  F(QString, id)                    \
  F(QString, kind_label)            \
  F(QString, record_detail)         \
  F(QString, state_key)             \
  F(QString, state_label)           \
  F(QString, content_summary)       \
  F(QString, time_text)             \
  F(QString, title_text)            \
  F(qint32, details_height)         \
  F(bool, has_details)              \
  F(bool, can_retry)                \
  F(bool, details_open)             \
  F(bool, selected)                 \
  F(bool, show_date)
KORVA_ROW_RECORD(HistoryRow, KORVA_HISTORY_ROW_FIELDS);

// A line of an expanded history entry's details (5 texts, 2 images, int, 4 flags).
#define KORVA_HISTORY_DETAIL_ROW_FIELDS(F) \
  F(QString, detail)                       \
  F(QString, kind)                         \
  F(QString, name)                         \
  F(QString, path)                         \
  F(QString, text)                         \
  F(QImage, preview)                       \
  F(QImage, icon)                          \
  F(qint32, content_height)                \
  F(bool, path_exists)                     \
  F(bool, has_preview)                     \
  F(bool, has_icon)                        \
  F(bool, has_next)
KORVA_ROW_RECORD(HistoryDetailRow, KORVA_HISTORY_DETAIL_ROW_FIELDS);

// An image of a history entry's image strip.
#define KORVA_HISTORY_IMAGE_PREVIEW_FIELDS(F) \
  F(QImage, image)                            \
  F(QString, path)
KORVA_ROW_RECORD(HistoryImagePreview, KORVA_HISTORY_IMAGE_PREVIEW_FIELDS);

// A custom relay URL of the settings page.
#define KORVA_RELAY_URL_ROW_FIELDS(F) F(QString, url)
KORVA_ROW_RECORD(RelayUrlRow, KORVA_RELAY_URL_ROW_FIELDS);

}  // namespace korva::desktop::models
