#include "application/application.h"
#include "clients/globals.h"

#include <csignal>
#include <malloc.h>
#include <syslog.h>
#include <unistd.h>

namespace {

void end_work(int) { orv::g_should_stop.store(true); }

} // namespace

int main(int argc, char** argv) {
    // One heap for every thread: the agent's threads (events loop, delivery
    // worker, ZeroMQ I/O) are few and seldom allocate at the same time, and
    // arenas of their own would each keep the memory of their past bursts
    // (some 10 MiB on a site of 1,000 anchors).
    ::mallopt(M_ARENA_MAX, 1);
    std::signal(SIGINT, end_work);
    std::signal(SIGTERM, end_work);
    // A closed terminal or a reload request must not end the daemon, and a
    // write to a connection the peer closed fails instead of killing it.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Run by hand from a terminal, the agent says there what it logs (a wait
    // for Redis, a refused queue file) instead of keeping silent; under systemd
    // standard error is no terminal and the journal gets each line once.
    ::openlog("zenk-monitor-agent", ::isatty(STDERR_FILENO) ? LOG_PERROR : 0, LOG_USER);
    ::setlogmask(0xff);
    const int exit_code = orv::agent_main(argc, argv, orv::g_should_stop);
    ::closelog();
    return exit_code;
}
