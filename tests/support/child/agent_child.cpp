// The daemon, with every syslog line also appended to a file, so that a test can
// read what it logged (a test machine has no syslog daemon):
//
//   agent_logging_child <log file> -c <config file>
//
// Each line is written with one write(2) as "<priority> <text>\n" (line ends
// inside the text become " | "), so a SIGKILL never leaves half a line behind.

#include "application/application.h"
#include "clients/globals.h"
#include "utils/syslog_sink.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void end_work(int) { orv::g_should_stop.store(true); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: agent_logging_child <log file> -c <config file>\n";
        return 2;
    }
    const int log = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    orv::utils::set_syslog_sink([log](int priority, const std::string& text) {
        std::string line = std::to_string(priority) + " ";
        for (const char c : text) {
            if (c == '\n') {
                line += " | ";
            } else {
                line += c;
            }
        }
        line += '\n';
        (void)!::write(log, line.data(), line.size());
    });
    std::signal(SIGINT, end_work);
    std::signal(SIGTERM, end_work);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return orv::agent_main(static_cast<int>(args.size() - 1), args.data(), orv::g_should_stop);
}
