/*
 * Implements the filesystem interface on the host: opening a path yields a file_impl for that path
 * and mode, and permissions reads the mode through stat.
 */
#include "environment/filesystem_impl.h"

#include "environment/file_impl.h"

#include <sys/stat.h>

namespace orv::environment {

std::unique_ptr<file> filesystem_impl::open_file(const std::string& path, open_mode mode) {
    return std::make_unique<file_impl>(path, mode);
}

std::optional<unsigned> filesystem_impl::permissions(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
    // st_mode, so a regular file with mode 0644 gives 0644.
    return static_cast<unsigned>(status.st_mode & 07777);
}

} // namespace orv::environment
