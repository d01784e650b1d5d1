#pragma once

// The field lists of the windows' row records: (type, name) in the order the
// desktop builds them. Types are abstract words: text, image, int32 (32-bit
// int), real (float) and flag (bool). The Qt-free builders and the Qt models
// expand the same lists, so a field exists once.

// One transfer job in the tasks window (17 texts, 3 numbers, 9 flags).
// `counts_items` says the counts are of items, not only of files;
// `shows_counts` whether the card has a count line at all.
// `task_state` is the job's state as a key (`task_state_key`); the status
// texts beside it are for display only.
// `time_text` is the remaining-time line; the start clock is `started_at`.
#define KORVA_TASK_GROUP_ROW_FIELDS(F) \
  F(text, done_count_text)             \
  F(text, status_line)                 \
  F(text, direction)                   \
  F(text, job_key)                     \
  F(text, method)                      \
  F(text, peer_label)                  \
  F(text, location)                    \
  F(text, progress_text)               \
  F(text, remaining_count_text)        \
  F(text, time_text)                   \
  F(text, speed_text)                  \
  F(text, started_at)                  \
  F(text, status_key)                  \
  F(text, status_text)                 \
  F(text, task_state)                  \
  F(text, summary)                     \
  F(text, item_count_text)             \
  F(real, progress)                    \
  F(int32, item_row_count)             \
  F(real, amount_total)                \
  F(flag, has_item_rows)               \
  F(flag, has_location)                \
  F(flag, expanded)                    \
  F(flag, has_folders)                 \
  F(flag, show_progress)               \
  F(flag, can_cancel)                  \
  F(flag, cancelling)                  \
  F(flag, counts_items)                \
  F(flag, shows_counts)

// The current item of an expanded job (10 texts, 2 images, float, 3 flags);
// `task_state` is the item's state as a key.
#define KORVA_TASK_ITEM_ROW_FIELDS(F) \
  F(text, detail_text)                \
  F(text, kind)                       \
  F(text, name)                       \
  F(text, path)                       \
  F(text, percent_text)               \
  F(text, job_key)                    \
  F(text, status_key)                 \
  F(text, status_text)                \
  F(text, task_state)                 \
  F(text, extra_text)                 \
  F(image, preview)                   \
  F(image, icon)                      \
  F(real, progress)                   \
  F(flag, can_open)                   \
  F(flag, has_icon)                   \
  F(flag, extra_flag)

// An incoming request or a pairing-code receive waiting for its sender
// (6 texts, 3 flags); one model shared by the main and the tasks window.
// An answer names the request by its `request_id`, never by its job.
#define KORVA_PENDING_REQUEST_ROW_FIELDS(F) \
  F(text, action_label)                     \
  F(text, job_key)                          \
  F(text, request_id)                       \
  F(text, title)                            \
  F(text, state_text)                       \
  F(text, summary)                          \
  F(flag, accept_sent)                      \
  F(flag, is_request)                       \
  F(flag, decline_sent)

// The announcement window's related link (at most one row).
#define KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS(F) \
  F(text, label)                              \
  F(text, url)

// A favourite or nearby device (5 texts, 8 flags). `target_key` of a
// favourite is "favorite:" + its endpoint id.
#define KORVA_DEVICE_ROW_FIELDS(F) \
  F(text, subtitle)                \
  F(text, platform)                \
  F(text, target_key)              \
  F(text, display_name)            \
  F(text, state_text)              \
  F(flag, remote)                  \
  F(flag, favorite)                \
  F(flag, identity_changed)        \
  F(flag, online)                  \
  F(flag, has_pairing_job)         \
  F(flag, available)               \
  F(flag, selected)                \
  F(flag, pairing_pending)

// A file, folder or text of the send list; clipboard images get no row here.
#define KORVA_SEND_ITEM_ROW_FIELDS(F) \
  F(image, icon)                      \
  F(flag, has_icon)                   \
  F(text, name)                       \
  F(text, kind)                       \
  F(text, detail)                     \
  F(text, path)                       \
  F(int32, id)

// A clipboard image of the send list; `position` counts the whole send list.
#define KORVA_CLIPBOARD_IMAGE_ROW_FIELDS(F) \
  F(image, preview)                         \
  F(int32, position)

// A history entry (11 texts, 2 ints, 6 flags). `record_detail` is the stored
// connection method ("P2P"/"中继"). An open entry says how many detail rows
// it lists, how many of them are folders and whether the first is the
// content block; the page sizes them.
#define KORVA_HISTORY_ROW_FIELDS(F) \
  F(text, direction)                \
  F(text, peer_title)               \
  F(text, day_header)               \
  F(text, id)                       \
  F(text, kind_label)               \
  F(text, record_detail)            \
  F(text, state_key)                \
  F(text, state_label)              \
  F(text, content_summary)          \
  F(text, time_text)                \
  F(text, title_text)               \
  F(int32, detail_rows)             \
  F(int32, detail_folders)          \
  F(flag, details_have_content)     \
  F(flag, has_details)              \
  F(flag, can_retry)                \
  F(flag, details_open)             \
  F(flag, selected)                 \
  F(flag, show_date)

// A line of an expanded history entry's details (5 texts, 2 images, 4 flags).
#define KORVA_HISTORY_DETAIL_ROW_FIELDS(F) \
  F(text, detail)                          \
  F(text, kind)                            \
  F(text, name)                            \
  F(text, path)                            \
  F(text, text)                            \
  F(image, preview)                        \
  F(image, icon)                           \
  F(flag, path_exists)                     \
  F(flag, has_preview)                     \
  F(flag, has_icon)                        \
  F(flag, has_next)

// An image of a history entry's image strip.
#define KORVA_HISTORY_IMAGE_PREVIEW_FIELDS(F) \
  F(image, image)                             \
  F(text, path)

// A custom relay URL of the settings page.
#define KORVA_RELAY_URL_ROW_FIELDS(F) F(text, url)
