#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace orv::test {

// The wake-ups of each thread of a process so far: its voluntary context
// switches (each sleep on a time-out, a descriptor or a lock that ended), by
// thread id, from /proc/<pid>/task/*/status. A thread that ended is missing.
std::map<pid_t, long> voluntary_switches(pid_t pid);

// A thread's name (/proc/<pid>/task/<tid>/comm), empty once it has ended.
std::string thread_name(pid_t pid, pid_t tid);

// The wake-ups between two readings, by thread; threads that were not there
// at the first reading count from 0.
std::map<pid_t, long> wakeups_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after);

} // namespace orv::test
