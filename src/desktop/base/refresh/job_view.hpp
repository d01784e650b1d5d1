#pragma once

// The tasks window's view of the desktop's job records and task rows: the
// one place task rows and job records become refresh inputs.

#include <vector>

#include "desktop/base/records/task_status.hpp"
#include "desktop/base/refresh/inputs.hpp"

namespace korva::desktop {
struct AppState;
struct TaskRow;
struct TransferJob;
}  // namespace korva::desktop

namespace korva::desktop::refresh {

// A row with its job's record (null when it has none): an unfinished item
// says its job's state.
TaskRowInput task_row_input(const TaskRow& row, const TransferJob* record);
// The status the tasks window shows for the row, its record found as
// `job_inputs` finds it.
TaskStatus shown_row_status(const AppState& state, const TaskRow& row);

// Every job of the state (its record, read in place), under its job key
// and, when its rows carry
// another key (the receive service renews it per request), under that key
// too: the window groups rows by the key they carry.
JobInputs job_inputs(const AppState& state);

// The receive service runs and its child has reported the ticket nearby
// devices reach it by.
bool lan_receive_ready(const AppState& state);

struct TaskInputs {
  std::vector<TaskRowInput> outgoing;
  std::vector<TaskRowInput> incoming;
  JobInputs jobs;
};
TaskInputs task_inputs(const AppState& state);

}  // namespace korva::desktop::refresh
