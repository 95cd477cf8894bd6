// Unbuffered output files on file descriptors: create, write everything, write at an
// offset, seek, close. Every operation may be called from any thread; calls on one
// descriptor from several threads need the caller's lock.
//
// Results are 0 or a negative errno value (-EINVAL for a missing argument).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/unique_fd.h"

namespace qelvano::platform {

// The result of CreateForWriting for a path that names something other than a regular
// file (a FIFO, a device, a directory, a socket).
inline constexpr int kNotRegularFile = -ENXIO;

// Creates the file at path, or truncates an existing one to length 0, for writing
// (binary, close-on-exec); a new file gets read and write permission as the process's
// umask allows (0666 less the umask), as any program's output file does.
// A path that exists and is not a regular file is refused with kNotRegularFile, without
// blocking (a FIFO without a reader included) and without truncating it.
// An invalid UniqueFd on failure; *error (when given) receives the result.
UniqueFd CreateForWriting(const char *path, int *error = nullptr);

// Writes all length bytes at the current position, continuing after short writes and
// interrupted calls.
int WriteAll(const UniqueFd &fd, const void *data, size_t length);

// Writes all length bytes at offset without moving the current position.
int WriteAllAt(const UniqueFd &fd, const void *data, size_t length, uint64_t offset);

// Cuts the file to length bytes (or extends it with zeros).
int Truncate(const UniqueFd &fd, uint64_t length);

// Moves the current position to offset from the start of the file.
int Seek(const UniqueFd &fd, uint64_t offset);

// Closes the descriptor (fd becomes invalid in every case) and reports close's result.
int Close(UniqueFd &fd);

} // namespace qelvano::platform
