// The SHA-256 of a file, as sha256sum prints it, for the chain of custody of an export.
#pragma once

#include <string>

namespace qelvano::exporter {

// 64 lowercase hexadecimal digits; empty when the file cannot be read, with the reason
// in error.
std::string Sha256OfFile(const std::string &path, std::string &error);

} // namespace qelvano::exporter
