/*
 * Turns user and group IDs into names with the reentrant database lookups, each writing into a
 * buffer sized by the system's limit, and falls back to the decimal ID when a lookup fails or
 * finds no entry.
 */
#include "utils/user_names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace orv::utils {
namespace {

std::size_t buffer_size(int name) {
    const long size = ::sysconf(name);
    // sysconf returns -1 when the limit is indeterminate, so 16384 bytes is used instead.
    return size > 0 ? static_cast<std::size_t>(size) : 16384;
}

} // namespace

std::string user_name(uid_t uid) {
    std::vector<char> buffer(buffer_size(_SC_GETPW_R_SIZE_MAX));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string group_name(gid_t gid) {
    std::vector<char> buffer(buffer_size(_SC_GETGR_R_SIZE_MAX));
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

} // namespace orv::utils
