// AtomicFile: an output written beside its final name and moved there only once it is
// whole, so that a failure (or an interruption that is handled) never leaves a partial
// file under the final name, and no half-written file remains at all.
#pragma once

#include <optional>
#include <string>

namespace qelvano::tools {

class AtomicFile {
public:
    // Creates a new, empty file "PATH.XXXXXX.part" beside path, with the mode a new file
    // gets (0666 less the umask). Nothing, with the reason in error, when it cannot.
    static std::optional<AtomicFile> Create(const std::string &path, std::string &error);
    ~AtomicFile(); // removes the temporary file unless it was committed
    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&other) noexcept;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    const std::string &TempPath() const { return temp_; }
    const std::string &Path() const { return path_; }

    // Moves the temporary file to its final name: 0, or the errno value of the failure.
    // Without replace, an existing file there is kept and the commit fails with EEXIST,
    // even for a file that appeared meanwhile.
    int Commit(bool replace);

private:
    AtomicFile(std::string path, std::string temp) : path_(std::move(path)), temp_(std::move(temp)) {}
    std::string path_, temp_;
    bool committed_ = false;
};

} // namespace qelvano::tools
