#pragma once

#include <string>
#include <sys/types.h>

namespace orv::utils {

// The name of a user or group as the system's databases know it, or the number
// when they do not ("1234").
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

} // namespace orv::utils
