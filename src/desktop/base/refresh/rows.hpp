/*
 * Generates the plain row structs from the shared field lists. Each list is expanded with a macro
 * that pastes the abstract type word onto a prefix to find the C++ type, so a field added to a
 * list appears in its struct and in the comparison without an edit here. A new type word needs its
 * own mapping first.
 */
#pragma once

// The row records as the Qt-free builders fill them; the windows' models
// carry the same fields (see row_fields.hpp).

#include <cstdint>
#include <string>

#include "desktop/base/refresh/row_fields.hpp"
#include "desktop/base/util/row_image.hpp"

namespace korva::desktop::refresh {

#define KORVA_BASE_TYPE_text std::string
#define KORVA_BASE_TYPE_image RowImageRef
#define KORVA_BASE_TYPE_int32 int32_t
#define KORVA_BASE_TYPE_real double
#define KORVA_BASE_TYPE_flag bool
// The braces value-initialise the member, so numbers start at 0 and flags at false.
#define KORVA_BASE_FIELD_DECL(type, name) KORVA_BASE_TYPE_##type name{};
// The closing semicolon is left to the place of use. Equality compares the members in list order.
#define KORVA_BASE_ROW_RECORD(Record, FIELDS)       \
  struct Record {                                   \
    FIELDS(KORVA_BASE_FIELD_DECL)                   \
    bool operator==(const Record&) const = default; \
  }

KORVA_BASE_ROW_RECORD(TaskGroupRow, KORVA_TASK_GROUP_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(TaskItemRow, KORVA_TASK_ITEM_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(PendingRequestRow, KORVA_PENDING_REQUEST_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(AnnouncementLinkRow, KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(DeviceRow, KORVA_DEVICE_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(SendItemRow, KORVA_SEND_ITEM_ROW_FIELDS);
// `build_send_list_state` fills this record by position, so reordering its field list would break
// that initialiser.
KORVA_BASE_ROW_RECORD(ClipboardImageRow, KORVA_CLIPBOARD_IMAGE_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(HistoryRow, KORVA_HISTORY_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(HistoryDetailRow, KORVA_HISTORY_DETAIL_ROW_FIELDS);
KORVA_BASE_ROW_RECORD(HistoryImagePreview, KORVA_HISTORY_IMAGE_PREVIEW_FIELDS);
KORVA_BASE_ROW_RECORD(RelayUrlRow, KORVA_RELAY_URL_ROW_FIELDS);

}  // namespace korva::desktop::refresh
