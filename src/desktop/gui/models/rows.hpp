#pragma once

// The row records of the windows' list models, with the fields, names and
// order of the desktop code that builds them (row_fields.hpp).

#include "desktop/base/refresh/row_fields.hpp"
#include "desktop/gui/models/row_record.hpp"

namespace korva::desktop::models {

KORVA_ROW_RECORD(TaskGroupRow, KORVA_TASK_GROUP_ROW_FIELDS);
KORVA_ROW_RECORD(TaskItemRow, KORVA_TASK_ITEM_ROW_FIELDS);
KORVA_ROW_RECORD(PendingRequestRow, KORVA_PENDING_REQUEST_ROW_FIELDS);
KORVA_ROW_RECORD(AnnouncementLinkRow, KORVA_ANNOUNCEMENT_LINK_ROW_FIELDS);
KORVA_ROW_RECORD(DeviceRow, KORVA_DEVICE_ROW_FIELDS);
KORVA_ROW_RECORD(SendItemRow, KORVA_SEND_ITEM_ROW_FIELDS);
KORVA_ROW_RECORD(ClipboardImageRow, KORVA_CLIPBOARD_IMAGE_ROW_FIELDS);
KORVA_ROW_RECORD(HistoryRow, KORVA_HISTORY_ROW_FIELDS);
KORVA_ROW_RECORD(HistoryDetailRow, KORVA_HISTORY_DETAIL_ROW_FIELDS);
KORVA_ROW_RECORD(HistoryImagePreview, KORVA_HISTORY_IMAGE_PREVIEW_FIELDS);
KORVA_ROW_RECORD(RelayUrlRow, KORVA_RELAY_URL_ROW_FIELDS);

}  // namespace korva::desktop::models
