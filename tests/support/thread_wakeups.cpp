#include "support/thread_wakeups.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace orv::test {

// Reads per-thread counters and names from Linux /proc so a test can see which threads of a
// process woke between two readings. voluntary_switches takes a reading, wakeups_between subtracts
// two readings, and thread_name labels the thread ids in the result.
std::map<pid_t, long> voluntary_switches(pid_t pid) {
    std::map<pid_t, long> switches;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return switches;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // The entries "." and "..", like any non-numeric name, parse to 0 and are skipped.
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0) {
            continue;
        }
        // A thread that ends between readdir and this open leaves the stream failed, so getline
        // reads nothing and that thread gets no entry.
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            const std::string field = "voluntary_ctxt_switches:";
            if (line.rfind(field, 0) == 0) {
                // atol skips the blanks after the colon, so "voluntary_ctxt_switches:\t42" gives
                // 42.
                switches[tid] = std::atol(line.c_str() + field.size());
                break;
            }
        }
    }
    ::closedir(dir);
    return switches;
}

std::string thread_name(pid_t pid, pid_t tid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::map<pid_t, long> wakeups_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
    std::map<pid_t, long> wakeups;
    for (const auto& [tid, count] : after) {
        const auto earlier = before.find(tid);
        // Threads found only in before are dropped; for example before {7:10} and after {7:15,
        // 9:3} give {7:5, 9:3}.
        wakeups[tid] = count - (earlier == before.end() ? 0 : earlier->second);
    }
    return wakeups;
}

} // namespace orv::test
