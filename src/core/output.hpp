#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korva {

// Every line a command-line mode prints leaves the process through these.
// Each line is written whole under a process-wide lock and flushed at
// once; write errors are ignored.

// Standard output, and a copy in the log file when one is open.
void emit_output_line(std::string_view text);

// Several lines in one write (and one flush of the log file), for lines a
// reader takes together, such as the lines of one item of many.
void emit_output_lines(std::span<const std::string> lines);
// Lines already joined, each with its end ("\n").
void emit_output_text(std::string_view lines);

// Standard output only: lines that carry tokens or payloads for the parent
// process never go into the log file.
void emit_event_line(std::string_view text);

// The "--log" step for one path: creates (truncates) the file; on failure
// warns on standard error and goes on without it. The first file opened
// becomes the process-wide log file (LOG_FILE) for good; a later one is
// created but stays empty. Emits "logging to <path>" when the file was
// created.
void open_log_file(const std::string& path);

// True once a log file is installed.
bool log_file_installed();

// Appends raw bytes to the log file and flushes; false when none is open.
// Write errors are ignored (reported as written).
bool write_log_file(std::string_view bytes);

// Writes raw bytes to standard error (unbuffered, in one write).
void write_stderr(std::string_view bytes);

// Standard output, when it is a pipe of the system's default size, is made
// wider (best effort): a transfer of many small items writes its lines in
// bursts, and on a busy machine every wait for the reader at a full pipe
// costs a scheduling delay.
void widen_output_pipe();

// Flushes standard output and the log file; used before the process ends
// without unwinding.
void flush_output();

}  // namespace korva
