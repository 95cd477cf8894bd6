// Why a path cannot serve as an input or an output, in the system's own words
// (strerror), found without blocking on a FIFO and without changing the file.
#pragma once

#include <string>

namespace qelvano::tools {

// Empty when path names a regular file that can be opened for reading; otherwise the
// reason ("No such file or directory", "Permission denied", "Is a directory", "not a
// regular file").
std::string InputProblem(const std::string &path);

// Empty when path can be created or written as a regular file, as far as opening it
// tells (a full disk shows only when writing); otherwise the reason. Leaves no file
// behind that was not there.
std::string OutputProblem(const std::string &path);

// The reason an output that the library refused (or that failed while it was written)
// cannot be written: OutputProblem, "No space left on device" when its file system is
// full, else "it takes no write".
std::string WriteProblem(const std::string &path);

} // namespace qelvano::tools
