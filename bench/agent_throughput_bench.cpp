// The whole agent at work: the real daemon (all its rules) against the stand-ins
// (local server, message proxy, monitor server) and a private redis-server, with a
// generated site of 1,000 anchors (every tenth a bridge) and 1,000 tags, all with
// their nodes. Reports in one run:
//
//   - the initial load: from the start of the process until a heartbeat published
//     as soon as the agent subscribed is found applied in Redis (the loop only
//     reads the stream once the site is loaded);
//   - the site's own pace: every anchor heartbeating once a second for a while
//     (--paced-seconds, 10 by default): how long after the last message it is
//     applied, the agent's CPU share, and its peak memory through the load and
//     this stream, which leaves no backlog in the agent when it keeps up;
//     with --settle-seconds S, measured after S seconds of that pace (the first
//     periodic walks after a start judge every anchor once: a cost of the start);
//   - notifications applied per second: a stream of mostly heartbeats, with
//     announces, battery and sync-frame parameter messages and a few configuration
//     notifications (heartbeats alone with --heartbeats-only), published as fast
//     as the proxy sends, timed until the last
//     message's heartbeat time is in Redis; then the last value every node, anchor
//     and tag was sent is compared with Redis (a lost message that was the last
//     of its node shows there);
//   - Redis commands per notification (INFO commandstats over the stream, the
//     benchmark's own reads left out) and Redis round trips (the server's read
//     events, INFO stats total_reads_processed), beside a PING loop and a
//     pipelined PING floor (redis-benchmark -P 16) of the same run;
//   - ignored ranging reports ("WIN" "RNG_RPT") handled per second: a burst of
//     them, timed until a heartbeat published after them is applied;
//   - the agent's resident memory (VmRSS, VmHWM) and its CPU share over a quiet
//     period (/proc/PID/stat);
//   - the events the monitor-server stand-in accepted once the agent has stopped
//     (SIGTERM: a last delivery), and the events still queued.
//
//   agent_throughput_bench [--messages N] [--reports N] [--anchors N] [--trackables N]
//                          [--paced-seconds S] [--settle-seconds S] [--idle-seconds S] [--heartbeats-only]
//                          [--agent PATH]
//                          [--keep]
//
// Run by hand; needs redis-server on PATH. Temporary files go under $TMPDIR.

#include "standins/local_server.h"
#include "standins/message_proxy.h"
#include "standins/monitor_server.h"
#include "standins/site.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"
#include "utils/json.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifndef ORV_AGENT_PATH
#define ORV_AGENT_PATH "zenk-monitor-agent"
#endif

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The agent under test, once started: a failed run does not leave it running.
pid_t g_agent_pid = 0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "agent_throughput_bench: %s\n", what.c_str());
    if (g_agent_pid > 0) {
        ::kill(g_agent_pid, SIGKILL);
        ::waitpid(g_agent_pid, nullptr, 0);
    }
    std::exit(1);
}

// One connection of the benchmark's own, to database 7; every command it sends
// is counted, so that the agent's share of the server's statistics is known.
class redis_reader {
public:
    redis_reader(const std::string& host, int port) : m_c(redisConnect(host.c_str(), port)) {
        if (m_c == nullptr || m_c->err)
            fail("cannot connect to redis");
        command("SELECT 7");
    }
    ~redis_reader() { redisFree(m_c); }

    std::string command(const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        auto* reply = static_cast<redisReply*>(redisvCommand(m_c, format, ap));
        va_end(ap);
        count(std::string(format).substr(0, std::string(format).find(' ')), 1);
        return take(reply);
    }
    // Sends all commands in one go and reads the replies.
    std::vector<std::string> pipeline(const std::vector<std::vector<std::string>>& commands) {
        for (const auto& args : commands) {
            std::vector<const char*> argv;
            std::vector<std::size_t> lengths;
            for (const auto& a : args) {
                argv.push_back(a.c_str());
                lengths.push_back(a.size());
            }
            redisAppendCommandArgv(m_c, static_cast<int>(argv.size()), argv.data(), lengths.data());
        }
        std::vector<std::string> replies;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            void* reply = nullptr;
            if (redisGetReply(m_c, &reply) != REDIS_OK)
                fail("redis pipeline failed");
            replies.push_back(take(static_cast<redisReply*>(reply)));
        }
        for (const auto& args : commands)
            count(args[0], 1);
        return replies;
    }
    // Commands sent so far, INFO left out: in all and per (lower-case) name.
    long sent() const { return m_sent; }
    const std::map<std::string, long>& sent_by_name() const { return m_by_name; }
    std::string info_commandstats() {
        return take(static_cast<redisReply*>(redisCommand(m_c, "INFO commandstats")));
    }

    double ping_rate(int count) {
        const auto start = clock_type::now();
        for (int i = 0; i < count; ++i)
            freeReplyObject(redisCommand(m_c, "PING"));
        this->count("ping", count);
        return count / seconds_since(start);
    }

private:
    static std::string take(redisReply* reply) {
        if (reply == nullptr)
            fail("redis connection lost");
        std::string text;
        if (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS)
            text.assign(reply->str, reply->len);
        else if (reply->type == REDIS_REPLY_INTEGER)
            text = std::to_string(reply->integer);
        else if (reply->type == REDIS_REPLY_NIL)
            text = "(nil)";
        else if (reply->type == REDIS_REPLY_ERROR)
            text = std::string("ERR ") + reply->str;
        freeReplyObject(reply);
        return text;
    }
    void count(std::string name, long n) {
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m_by_name[name] += n;
        m_sent += n;
    }
    redisContext* m_c;
    long m_sent = 0;
    std::map<std::string, long> m_by_name;
};

// Commands the server executed so far, per name (INFO commandstats).
std::map<std::string, long> command_calls(redis_reader& redis) {
    std::istringstream lines(redis.info_commandstats());
    std::map<std::string, long> calls;
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        const auto at = line.find("calls=");
        if (line.rfind("cmdstat_", 0) != 0 || colon == std::string::npos || at == std::string::npos)
            continue;
        calls[line.substr(8, colon - 8)] = std::stol(line.substr(at + 6));
    }
    return calls;
}

// Read events the server processed so far (INFO stats): one per batch of commands
// that reached it at once, so about one per round trip of a client.
long server_reads(redis_reader& redis) {
    std::istringstream lines(redis.command("INFO stats"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("total_reads_processed:", 0) == 0)
            return std::stol(line.substr(22));
    return -1;
}

// PINGs per second of redis-benchmark with 16 commands in flight per connection
// (one client): the floor of a pipelined writer on this machine; -1 when it cannot run.
double pipelined_ping_rate(const orv::test::redis_server& server) {
    std::string command = "redis-benchmark -h " + server.host() + " -p " + std::to_string(server.port()) +
                          " -c 1 -P 16 -n 400000 -t ping -q";
    if (!server.password().empty())
        command += " -a '" + server.password() + "' --no-auth-warning";
    FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (out == nullptr)
        return -1;
    double best = -1;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        // "PING_INLINE: 1234567.89 requests per second, ..." (the last value on a carriage-return line)
        std::string text(line);
        const auto cr = text.rfind('\r');
        if (cr != std::string::npos)
            text = text.substr(cr + 1);
        const auto colon = text.find(':');
        if (colon == std::string::npos || text.find("requests per second") == std::string::npos)
            continue;
        best = std::max(best, std::atof(text.c_str() + colon + 1));
    }
    ::pclose(out);
    return best;
}

// All commands but INFO, which only the benchmark sends.
long total(const std::map<std::string, long>& calls) {
    long sum = 0;
    for (const auto& entry : calls)
        if (entry.first != "info")
            sum += entry.second;
    return sum;
}

// The agent's commands per name between two readings, divided by per; own_before
// and own_after are the benchmark's own commands at the two readings.
std::string breakdown(const std::map<std::string, long>& before, const std::map<std::string, long>& after,
                      const std::map<std::string, long>& own_before, const std::map<std::string, long>& own_after,
                      double per) {
    auto at = [](const std::map<std::string, long>& m, const std::string& name) {
        const auto it = m.find(name);
        return it == m.end() ? 0L : it->second;
    };
    std::string text;
    for (const auto& [name, calls] : after) {
        const long delta = calls - at(before, name) - (at(own_after, name) - at(own_before, name));
        if (delta > 0 && name != "info" && name != "select") {
            char item[80];
            std::snprintf(item, sizeof item, "%s%s %.3f", text.empty() ? "" : ", ", name.c_str(), delta / per);
            text += item;
        }
    }
    return text;
}

struct proc_figures {
    long rss_kib = 0;
    long hwm_kib = 0;
    double cpu_seconds = 0;         // utime + stime, in clock ticks
    double run_seconds = -1;        // time on a CPU of the live threads (schedstat), when readable
};

// The time on a CPU of every live thread of the process, to the nanosecond; a
// process that wakes for a few hundred microseconds a second is charged whole
// clock ticks, or none, by utime and stime.
double run_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return -1;
    double total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns) {
            total += double(ns) / 1e9;
            any = true;
        }
    }
    ::closedir(dir);
    return any ? total : -1;
}

proc_figures read_proc(pid_t pid) {
    proc_figures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            figures.rss_kib = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            figures.hwm_kib = std::atol(line.c_str() + 6);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren != std::string::npos) {
        std::istringstream fields(text.substr(paren + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        // Fields 3 to 13 precede utime (14) and stime (15).
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        fields >> utime >> stime;
        figures.cpu_seconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    figures.run_seconds = run_seconds(pid);
    return figures;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string file_system_of(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return "?";
    switch (fs.f_type) {
    case 0x01021994:
        return "tmpfs";
    case 0x794c7630:
        return "overlayfs";
    case 0xEF53:
        return "ext4";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
        return hex;
    }
    }
}

// The stream: pre-built frames and the last value each node, anchor and tag was sent.
struct stream {
    std::vector<std::string> frames;
    std::map<std::string, std::int64_t> last_win_ms;              // node MAC -> last HB/NA time
    std::map<std::string, std::pair<int, int>> last_bat;         // tag MAC -> mv, pr
    std::map<std::string, std::pair<std::string, int>> last_sf;  // anchor MAC -> addr, sfd
    std::map<std::string, std::string> last_anchor_name;         // anchor uid -> name
    std::map<std::string, std::string> last_trackable_name;      // trackable uid -> name
    std::map<std::string, std::string> last_node_name;           // node MAC -> name
    int heartbeats = 0, announces = 0, batteries = 0, sync_frames = 0, configurations = 0;
};

void stamp(Json::Value& body, std::int64_t ms) {
    body["ts"] = Json::UInt64(ms / 1000);
    body["ms"] = Json::UInt64(ms % 1000);
}

struct site_view {
    std::vector<orv::standins::anchor_ref> anchors;
    std::vector<std::string> parents; // parent MAC of each anchor
    Json::Value trackables;
    std::vector<int> tag_pr;          // current battery level of each tag
};

std::string radio(const std::string& action, const std::string& mac, const std::string& parent, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["object"] = "WIN";
    body["action"] = action;
    body["mac"] = mac;
    body["plist"]["parent"] = parent;
    body["plist"]["batlow"] = false;
    body["plist"]["sync"] = true;
    return "#notify " + orv::utils::json_to_string(body);
}

// The mix of the header, or heartbeats alone.
stream make_stream(site_view& site, int messages, std::int64_t start_ms, bool heartbeats_only) {
    stream s;
    s.frames.reserve(static_cast<std::size_t>(messages) + 1);
    const int anchors = static_cast<int>(site.anchors.size());
    const int tags = static_cast<int>(site.trackables.size());
    int hb = 0, na = 0, bat = 0, sf = 0, config = 0;
    std::map<std::string, int> sf_count;
    for (int i = 0; i < messages; ++i) {
        // Two messages per millisecond of message time.
        const std::int64_t ms = start_ms + i / 2;
        const int slot = heartbeats_only ? 0 : i % 200;
        if (slot >= 170 && slot < 174) {
            // Announces, spread so that a few anchors announce twice within a minute.
            const int a = (na++ * 37) % anchors;
            const auto& anchor = site.anchors[static_cast<std::size_t>(a)];
            s.frames.push_back(radio("NA", anchor.mac, site.parents[static_cast<std::size_t>(a)], ms));
            s.last_win_ms[anchor.mac] = ms;
            ++s.announces;
        } else if (slot >= 174 && slot < 186 && tags > 0) {
            // Battery reports of tags: the level drifts down a point per report.
            const int t = bat++ % tags;
            const std::string mac = site.trackables[t]["node"]["mac_address"].asString();
            int& pr = site.tag_pr[static_cast<std::size_t>(t)];
            pr = std::max(1, pr - 1);
            const int mv = 3000 + 10 * pr;
            Json::Value body;
            stamp(body, ms);
            body["mac"] = mac;
            body["plist"]["bat"]["mv"] = mv;
            body["plist"]["bat"]["pr"] = pr;
            s.frames.push_back("#param_p " + orv::utils::json_to_string(body));
            s.last_bat[mac] = {mv, pr};
            ++s.batteries;
        } else if (slot >= 186 && slot < 198) {
            // Sync frames: the anchor's own address, a varying non-zero value.
            const int a = sf++ % anchors;
            const auto& anchor = site.anchors[static_cast<std::size_t>(a)];
            char addr[8];
            std::snprintf(addr, sizeof addr, "%04X", ((a + 1) % 0xFFFF) + 1);
            const int sfd = 1 + sf_count[anchor.mac]++ % 5;
            Json::Value body;
            stamp(body, ms);
            body["mac"] = anchor.mac;
            body["plist"]["sf"]["addr"] = addr;
            body["plist"]["sf"]["sfd"] = sfd;
            s.frames.push_back("#param_p " + orv::utils::json_to_string(body));
            s.last_sf[anchor.mac] = {addr, sfd};
            ++s.sync_frames;
        } else if (slot == 198) {
            // Configuration notifications: an anchor, a node and a trackable renamed in turn.
            const int n = config++;
            Json::Value body;
            stamp(body, ms);
            body["action"] = "updated";
            const int a = (n * 13) % anchors;
            const auto& anchor = site.anchors[static_cast<std::size_t>(a)];
            const std::string suffix = " r" + std::to_string(n);
            if (n % 3 == 0) {
                body["object"] = "WIN_ANCHOR";
                body["plist"]["uid"] = anchor.uid;
                body["plist"]["name"] = anchor.name + suffix;
                body["plist"]["type"] = anchor.type;
                body["plist"]["position"]["sublocation_uid"] = anchor.sublocation_uid;
                body["plist"]["node"]["mac_address"] = anchor.mac;
                body["plist"]["node"]["responsive"] = true;
                body["plist"]["project_uid"] = anchor.project_uid;
                body["plist"]["company_uid"] = anchor.company_uid;
                s.last_anchor_name[anchor.uid] = anchor.name + suffix;
            } else if (n % 3 == 1) {
                body["object"] = "NODE";
                body["project_uid"] = anchor.project_uid;
                body["company_uid"] = anchor.company_uid;
                body["plist"]["mac_address"] = anchor.mac;
                body["plist"]["node_id"] = a + 1;
                body["plist"]["uid"] = "node-" + anchor.mac;
                body["plist"]["name"] = anchor.name + suffix;
                body["plist"]["parent_mac_address"] = site.parents[static_cast<std::size_t>(a)];
                body["plist"]["status"]["low_bat"] = false;
                body["plist"]["hw_info"]["ver"] = "2";
                body["plist"]["hw_info"]["rev"] = "1";
                body["plist"]["sw_version"]["sw_str"] = "3.4.0";
                s.last_node_name[anchor.mac] = anchor.name + suffix;
            } else {
                const Json::Value& trackable = site.trackables[(n * 7) % std::max(tags, 1)];
                body["object"] = "TRACKABLE_OBJECT";
                body["plist"]["uid"] = trackable["uid"];
                body["plist"]["name"] = trackable["name"].asString() + suffix;
                body["plist"]["node"] = trackable["node"];
                body["plist"]["position"] = trackable["position"];
                body["plist"]["project_uid"] = trackable["project_uid"];
                body["plist"]["company_uid"] = trackable["company_uid"];
                s.last_trackable_name[trackable["uid"].asString()] = trackable["name"].asString() + suffix;
            }
            s.frames.push_back("#notify " + orv::utils::json_to_string(body));
            ++s.configurations;
        } else {
            const int a = hb++ % anchors;
            const auto& anchor = site.anchors[static_cast<std::size_t>(a)];
            s.frames.push_back(radio("HB", anchor.mac, site.parents[static_cast<std::size_t>(a)], ms));
            s.last_win_ms[anchor.mac] = ms;
            ++s.heartbeats;
        }
    }
    return s;
}

std::string stored_time(std::int64_t ms) { return std::to_string(ms / 1000) + " " + std::to_string(ms % 1000) + " "; }

// Waits until the node's last heartbeat time in Redis is the one given.
bool wait_for_heartbeat(redis_reader& redis, const std::string& mac, std::int64_t ms, std::chrono::seconds timeout,
                        std::chrono::microseconds poll) {
    const std::string want = stored_time(ms);
    const auto deadline = clock_type::now() + timeout;
    while (clock_type::now() < deadline) {
        const std::string value = redis.command("HGET nodes:%s:data last_WIN_notify_time", mac.c_str());
        if (value.rfind(want, 0) == 0)
            return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

// Compares the last value every node, anchor and tag was sent with Redis.
long count_mismatches(redis_reader& redis, const stream& s) {
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> expected;
    auto add = [&](std::vector<std::string> command, std::string want) {
        commands.push_back(std::move(command));
        expected.push_back(std::move(want));
    };
    for (const auto& [mac, ms] : s.last_win_ms)
        add({"HGET", "nodes:" + mac + ":data", "last_WIN_notify_time"}, stored_time(ms));
    for (const auto& [mac, value] : s.last_bat) {
        // Optional numbers are stored with one blank after them.
        add({"HGET", "nodes:" + mac + ":parameters:bat", "mv"}, std::to_string(value.first) + " ");
        add({"HGET", "nodes:" + mac + ":parameters:bat", "pr"}, std::to_string(value.second) + " ");
    }
    for (const auto& [mac, value] : s.last_sf) {
        add({"HGET", "nodes:" + mac + ":parameters:sf", "addr"}, value.first);
        add({"HGET", "nodes:" + mac + ":parameters:sf", "sfd"}, std::to_string(value.second));
    }
    for (const auto& [uid, name] : s.last_anchor_name)
        add({"HGET", "anchors:" + uid + ":data", "name"}, name);
    for (const auto& [uid, name] : s.last_trackable_name)
        add({"HGET", "trackables:" + uid + ":data", "name"}, name);
    for (const auto& [mac, name] : s.last_node_name)
        add({"HGET", "nodes:" + mac + ":data", "name"}, name + " "); // an optional text
    const auto replies = redis.pipeline(commands);
    long mismatches = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // Times are stored with their readable form after them: compare the start.
        const bool time = commands[i][2] == "last_WIN_notify_time";
        const bool same = time ? replies[i].rfind(expected[i], 0) == 0 : replies[i] == expected[i];
        if (!same) {
            if (mismatches < 10)
                std::printf("  mismatch: %s %s %s is \"%s\", sent \"%s\"\n", commands[i][0].c_str(),
                            commands[i][1].c_str(), commands[i][2].c_str(), replies[i].c_str(), expected[i].c_str());
            ++mismatches;
        }
    }
    std::printf("  checked %zu last values in Redis\n", replies.size());
    return mismatches;
}

pid_t start_agent(const std::string& agent, const std::string& config, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(agent.c_str(), agent.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return pid;
}

int wait_for_exit(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (clock_type::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            g_agent_pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    g_agent_pid = 0;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    int messages = 60000;
    int reports = 100000;
    int idle_seconds = 20;
    int paced_seconds = 10;
    int settle_seconds = 0;
    bool heartbeats_only = false;
    std::string agent = ORV_AGENT_PATH;
    bool keep = false;
    orv::standins::site_size size;
    size.anchors = 1000;
    size.bridge_every = 10;
    size.trackables = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--messages")
            messages = std::atoi(value().c_str());
        else if (arg == "--reports")
            reports = std::atoi(value().c_str());
        else if (arg == "--anchors")
            size.anchors = std::atoi(value().c_str());
        else if (arg == "--trackables")
            size.trackables = std::atoi(value().c_str());
        else if (arg == "--paced-seconds")
            paced_seconds = std::atoi(value().c_str());
        else if (arg == "--settle-seconds")
            settle_seconds = std::atoi(value().c_str());
        else if (arg == "--idle-seconds")
            idle_seconds = std::atoi(value().c_str());
        else if (arg == "--agent")
            agent = value();
        else if (arg == "--heartbeats-only")
            heartbeats_only = true;
        else if (arg == "--keep")
            keep = true;
        else
            fail("unknown argument " + arg + " (see the top of bench/agent_throughput_bench.cpp)");
    }
    if (messages < 200 || size.anchors < 2)
        fail("at least 200 messages and 2 anchors");

    std::printf("load average at start: %s (%ld cores)\n", load_average().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    orv::test::redis_server server;
    orv::test::temp_dir dir;
    redis_reader redis(server.host(), server.port());

    // The site and the stand-ins.
    const Json::Value site = orv::standins::generate_site(size);
    std::printf("site: %s\n", orv::standins::to_string(orv::standins::summarize_site(site)).c_str());
    orv::standins::local_server local(site);
    orv::standins::message_proxy proxy;
    for (const auto& parameters : site["node_parameters"]) {
        const Json::Value& sf = parameters["sf"].isMember("value") ? parameters["sf"]["value"] : parameters["sf"];
        if (sf.isObject())
            proxy.set_sf_answer(parameters["mac_address"].asString(), sf);
    }
    orv::standins::monitor_server monitor;

    site_view view;
    view.anchors = orv::standins::site_anchors(site);
    std::map<std::string, std::string> parent_of;
    for (const auto& node : site["nodes"])
        parent_of[node["mac_address"].asString()] = node["parent_mac_address"].asString();
    for (const auto& anchor : view.anchors)
        view.parents.push_back(parent_of[anchor.mac]);
    view.trackables = site["trackableObjects"];
    for (const auto& parameters : site["node_parameters"])
        if (parameters.isMember("bat"))
            view.tag_pr.push_back(parameters["bat"]["value"]["pr"].asInt());
    view.tag_pr.resize(view.trackables.size(), 50);

    // The agent's files.
    dir.write("uid", "bench-agent-0001\n");
    dir.write("email", "agent@example.com\n");
    dir.write("password", "bench-password\n");
    Json::Value config;
    config["system"]["queuesdbfile"] = dir.file("queues.db");
    config["system"]["pidfile"] = dir.file("agent.pid");
    config["system"]["uidfile"] = dir.file("uid");
    config["proxy"]["address"] = "127.0.0.1";
    config["proxy"]["output_port"] = proxy.output_port();
    config["proxy"]["input_port"] = proxy.input_port();
    config["local_server"]["protocol"] = "http";
    config["local_server"]["address"] = "127.0.0.1:" + std::to_string(local.port());
    config["local_server"]["timeout"] = 10;
    config["monitor_server"]["protocol"] = "http";
    config["monitor_server"]["address"] = "127.0.0.1";
    config["monitor_server"]["port"] = monitor.port();
    config["monitor_server"]["timeout"] = 10;
    const long events_package_size = 5000;
    config["monitor_server"]["events_package_size"] = events_package_size;
    config["monitor_server"]["emailfile"] = dir.file("email");
    config["monitor_server"]["passwordfile"] = dir.file("password");
    config["redis"]["host"] = server.host();
    config["redis"]["port"] = server.port();
    config["redis"]["password"] = server.password();
    config["events"]["device_low_battery"]["set_battery_level"] = 20;
    config["events"]["device_low_battery"]["clear_battery_level"] = 30;
    config["modules"]["additional_modules"] = Json::Value(Json::arrayValue);
    const std::string config_path = dir.write("config.json", orv::utils::json_to_string(config));
    std::printf("queue database on %s (%s)\n", dir.path().c_str(), file_system_of(dir.path()).c_str());

    const double pings_before = redis.ping_rate(20000);
    const double pipelined_before = pipelined_ping_rate(server);

    // Initial load: from the start of the process until a heartbeat published at
    // once is applied (the stream is read only once the loop runs).
    const auto probe_anchor = view.anchors[1];
    const auto load_calls_before = command_calls(redis);
    const long load_reads_before = redis.sent();
    const auto load_own_before = redis.sent_by_name();
    const auto agent_start = clock_type::now();
    const pid_t pid = start_agent(agent, config_path, dir.file("agent-output.txt"));
    g_agent_pid = pid;
    if (!proxy.wait_for_subscription("#notify", std::chrono::milliseconds(120000)))
        fail("the agent never subscribed to the proxy (output in " + dir.file("agent-output.txt") + ")");
    const std::int64_t probe_ms = now_ms();
    proxy.publish(radio("HB", probe_anchor.mac, view.parents[1], probe_ms));
    if (!wait_for_heartbeat(redis, probe_anchor.mac, probe_ms, 300s, 2ms))
        fail("the initial load did not end within 300 s");
    const double load_seconds = seconds_since(agent_start);
    const auto load_calls = command_calls(redis);
    const long load_commands = total(load_calls) - total(load_calls_before) - (redis.sent() - load_reads_before);
    const auto load_own_after = redis.sent_by_name();
    const std::string dbsize = redis.command("DBSIZE");
    const auto after_load = read_proc(pid);
    const std::size_t load_requests = local.request_count();

    // A site's own pace: every anchor heartbeats once a second (with the stream's
    // mix of other messages), published in slices every 10 ms for paced_seconds.
    // The agent keeps up when the last message is applied right after it is
    // published; its memory then holds no backlog, unlike in the burst below.
    site_view stream_view = view;
    std::this_thread::sleep_for(1s);
    const int paced_rate = static_cast<int>(view.anchors.size());
    // Publishes `seconds` of the site's pace and waits for the last message;
    // returns its wall time and how long after publishing the last one was applied.
    const auto run_paced = [&](int seconds) {
        stream paced = make_stream(stream_view, paced_rate * seconds, now_ms(), heartbeats_only);
        const std::int64_t paced_marker_ms = now_ms() + paced_rate * seconds;
        paced.frames.push_back(radio("HB", probe_anchor.mac, view.parents[1], paced_marker_ms));
        const auto paced_start = clock_type::now();
        std::size_t published = 0;
        for (int tick = 1; published < paced.frames.size(); ++tick) {
            const auto due = std::min(paced.frames.size(), static_cast<std::size_t>(
                                                               std::int64_t(paced_rate) * tick / 100));
            for (; published < due || (published < paced.frames.size() && tick > seconds * 100); ++published)
                proxy.publish(paced.frames[published]);
            std::this_thread::sleep_until(paced_start + tick * 10ms);
        }
        proxy.wait_until_published(std::chrono::milliseconds(60000));
        const auto last_published = clock_type::now();
        if (!wait_for_heartbeat(redis, probe_anchor.mac, paced_marker_ms, 600s, 1ms))
            fail("the last paced message was not applied within 600 s");
        const double lag_ms = 1000.0 * std::chrono::duration<double>(clock_type::now() - last_published).count();
        return std::make_pair(seconds_since(paced_start), lag_ms);
    };
    // The agent's first periodic walks judge every anchor once after a start:
    // the settling seconds keep them out of the measured ones.
    if (settle_seconds > 0)
        run_paced(settle_seconds);
    const auto before_paced = read_proc(pid);
    const int paced_messages = paced_rate * paced_seconds;
    double paced_lag_ms = 0;
    double paced_wall_seconds = 1e-9;
    if (paced_messages > 0)
        std::tie(paced_wall_seconds, paced_lag_ms) = run_paced(paced_seconds);
    const auto after_paced = read_proc(pid);

    // The stream.
    std::this_thread::sleep_for(1s);
    const double pings = redis.ping_rate(20000);
    stream s = make_stream(stream_view, messages, now_ms(), heartbeats_only);
    const std::int64_t last_ms = s.last_win_ms.empty() ? now_ms() : std::max_element(s.last_win_ms.begin(), s.last_win_ms.end(), [](auto& a, auto& b) { return a.second < b.second; })->second;
    const std::int64_t marker_ms = std::max(last_ms, probe_ms) + 1;
    s.frames.push_back(radio("HB", probe_anchor.mac, view.parents[1], marker_ms));
    s.last_win_ms[probe_anchor.mac] = marker_ms;
    ++s.heartbeats;
    const std::size_t sent = s.frames.size();

    const long stream_trips_before = server_reads(redis);
    const auto stream_calls_before = command_calls(redis);
    const long stream_reads_before = redis.sent();
    const auto stream_own_before = redis.sent_by_name();
    const auto cpu_before_stream = read_proc(pid);
    const auto stream_start = clock_type::now();
    // In bursts of 1,000 with a pause of 10 ms (up to 100,000 frames a second): the
    // stand-in proxy, like any publisher, drops what its send queue of 5,000 frames
    // cannot hold, while the agent's own receive queue takes whatever arrives.
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        proxy.publish(s.frames[i]);
        if ((i + 1) % 1000 == 0) {
            proxy.wait_until_published(std::chrono::milliseconds(60000));
            std::this_thread::sleep_for(10ms);
        }
    }
    proxy.wait_until_published(std::chrono::milliseconds(60000));
    const double publish_seconds = seconds_since(stream_start);
    if (!wait_for_heartbeat(redis, probe_anchor.mac, marker_ms, 600s, 1ms))
        fail("the last message of the stream was not applied within 600 s");
    const double stream_seconds = seconds_since(stream_start);
    const auto cpu_after_stream = read_proc(pid);
    const long own_reads = redis.sent() - stream_reads_before;
    // The benchmark's own commands were sent one at a time (INFO stats included).
    const long stream_trips = server_reads(redis) - stream_trips_before - own_reads - 1;
    const auto stream_own_after = redis.sent_by_name();
    const auto stream_calls = command_calls(redis);
    const long stream_commands = total(stream_calls) - total(stream_calls_before) - own_reads;
    const long mismatches = count_mismatches(redis, s);
    const auto after_stream = read_proc(pid);

    // Ignored ranging reports, then a heartbeat after them.
    double reports_seconds = 0;
    const auto cpu_before_reports = read_proc(pid);
    if (reports > 0) {
        std::vector<std::string> report_frames;
        report_frames.reserve(static_cast<std::size_t>(reports));
        const std::int64_t reports_ms = now_ms();
        for (int i = 0; i < reports; ++i) {
            const auto& anchor = view.anchors[static_cast<std::size_t>(i) % view.anchors.size()];
            Json::Value body;
            stamp(body, reports_ms + i / 100);
            body["object"] = "WIN";
            body["action"] = "RNG_RPT";
            body["mac"] = anchor.mac;
            body["plist"]["tag"] = view.anchors[static_cast<std::size_t>(i + 1) % view.anchors.size()].mac;
            body["plist"]["dist"] = 1000 + i % 5000;
            body["plist"]["rssi"] = -70 - i % 20;
            report_frames.push_back("#notify " + orv::utils::json_to_string(body));
        }
        const std::int64_t reports_marker_ms = std::max(marker_ms, reports_ms + reports / 100) + 1;
        report_frames.push_back(radio("HB", probe_anchor.mac, view.parents[1], reports_marker_ms));
        const auto reports_start = clock_type::now();
        for (std::size_t i = 0; i < report_frames.size(); ++i) {
            proxy.publish(report_frames[i]);
            if ((i + 1) % 1000 == 0) {
                proxy.wait_until_published(std::chrono::milliseconds(60000));
                std::this_thread::sleep_for(5ms);
            }
        }
        proxy.wait_until_published(std::chrono::milliseconds(60000));
        if (!wait_for_heartbeat(redis, probe_anchor.mac, reports_marker_ms, 600s, 1ms))
            fail("the heartbeat after the ranging reports was not applied within 600 s");
        reports_seconds = seconds_since(reports_start);
    }
    const auto cpu_after_reports = read_proc(pid);

    // Quiet period: no traffic, once everything the stream queued is delivered (one
    // package of events every 10 s).
    const auto delivery_wait = clock_type::now();
    const auto queued_rows = [&dir]() -> long {
        try {
            SQLite::Database db(dir.file("queues.db"), SQLite::OPEN_READONLY);
            return db.execAndGet("SELECT (SELECT COUNT(*) FROM events) + (SELECT COUNT(*) FROM updates)").getInt64();
        } catch (const std::exception&) {
            return -1;
        }
    };
    long left = queued_rows();
    // A big site's load queues an event per tag (its battery level): the wait
    // follows the delivery's pace, so that the quiet period is not spent delivering.
    const double delivery_limit =
        std::min(600.0, std::max(120.0, 10.0 * (double(std::max(left, 0L)) / double(events_package_size) + 3)));
    while (left != 0 && seconds_since(delivery_wait) < delivery_limit) {
        std::this_thread::sleep_for(500ms);
        left = queued_rows();
    }
    if (left != 0)
        std::printf("the queue was not empty %.0f s after the stream (%ld rows): the quiet period includes delivery\n",
                    delivery_limit, left);
    else
        std::printf("queue delivered %.0f s after the stream\n", seconds_since(delivery_wait));
    std::this_thread::sleep_for(2s);
    const auto idle_calls_before = command_calls(redis);
    const long idle_reads_before = redis.sent();
    const auto idle_own_before = redis.sent_by_name();
    const auto idle_start_figures = read_proc(pid);
    const auto idle_start = clock_type::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const auto idle_end_figures = read_proc(pid);
    const double idle_seconds_measured = seconds_since(idle_start);
    const auto idle_calls = command_calls(redis);
    const long idle_commands = total(idle_calls) - total(idle_calls_before) - (redis.sent() - idle_reads_before);
    const double idle_cpu_ticks =
        100.0 * (idle_end_figures.cpu_seconds - idle_start_figures.cpu_seconds) / idle_seconds_measured;
    const bool precise_idle = idle_start_figures.run_seconds >= 0 && idle_end_figures.run_seconds >= 0;
    const double idle_cpu = precise_idle ? 100.0 * (idle_end_figures.run_seconds - idle_start_figures.run_seconds) /
                                               idle_seconds_measured
                                         : idle_cpu_ticks;

    // Stop: a last delivery, then count what reached the monitor server.
    ::kill(pid, SIGTERM);
    const auto stop_start = clock_type::now();
    const int exit_code = wait_for_exit(pid, 30s);
    const double stop_seconds = seconds_since(stop_start);
    const std::size_t delivered = monitor.accepted_events().size();
    long still_queued = -1, updates_queued = -1;
    try {
        SQLite::Database db(dir.file("queues.db"), SQLite::OPEN_READONLY);
        still_queued = db.execAndGet("SELECT COUNT(*) FROM events").getInt64();
        updates_queued = db.execAndGet("SELECT COUNT(*) FROM updates").getInt64();
    } catch (const std::exception& e) {
        std::printf("cannot read the queue database: %s\n", e.what());
    }
    std::map<std::string, int> accepted_paths;
    for (const auto& request : monitor.accepted())
        ++accepted_paths[request.method + " " + request.path];
    std::string paths_text;
    for (const auto& [path, count] : accepted_paths)
        paths_text += (paths_text.empty() ? "" : ", ") + path + " " + std::to_string(count);

    const double rate = double(sent) / stream_seconds;
    std::printf("\n");
    std::printf("redis PING loop: %.0f round trips/s before the agent started, %.0f/s after the load "
                "(%.1f us each)\n",
                pings_before, pings, 1e6 / pings);
    std::printf("redis pipelined floor (redis-benchmark -c 1 -P 16 -t ping): %.0f PINGs/s before the agent started\n",
                pipelined_before);
    std::printf("initial load: %.2f s from the start of the process (%ld Redis commands, %s keys, "
                "%zu local-server requests); VmRSS after it %ld KiB\n",
                load_seconds, load_commands, dbsize.c_str(), load_requests, after_load.rss_kib);
    std::printf("  agent CPU through the load: %.2f s (less noisy than its time on a shared machine)\n",
                after_load.cpu_seconds);
    std::printf("  Redis commands per key loaded: %.2f (%s)\n", double(load_commands) / std::stod(dbsize),
                breakdown(load_calls_before, load_calls, load_own_before, load_own_after, std::stod(dbsize)).c_str());
    if (paced_messages > 0)
        std::printf("site pace: %d messages a second for %d s (every anchor once a second%s): last one applied %.0f ms "
                    "after it was published; agent CPU %.0f %% of one core; VmHWM (peak resident) after the load and "
                    "the paced stream %.1f MiB (goal at 10,000 anchors: at most 96 MiB), VmRSS %.1f MiB\n",
                    paced_rate, paced_seconds,
                    settle_seconds > 0 ? (", after " + std::to_string(settle_seconds) + " s of it unmeasured").c_str() : "",
                    paced_lag_ms,
                    100.0 * (after_paced.cpu_seconds - before_paced.cpu_seconds) / paced_wall_seconds,
                    after_paced.hwm_kib / 1024.0, after_paced.rss_kib / 1024.0);
    std::printf("stream: %zu messages (%d heartbeats, %d announces, %d battery, %d sync-frame, "
                "%d configuration), published in %.2f s\n",
                sent, s.heartbeats, s.announces, s.batteries, s.sync_frames, s.configurations, publish_seconds);
    std::printf("  applied in %.2f s: %.0f notifications/s (goal: at least 5000), %.3f x the PING rate; "
                "lost (last values not in Redis): %ld\n",
                stream_seconds, rate, rate / pings, mismatches);
    std::printf("  Redis commands per notification: %.2f (%s)\n", double(stream_commands) / double(sent),
                breakdown(stream_calls_before, stream_calls, stream_own_before, stream_own_after, double(sent)).c_str());
    std::printf("  Redis round trips (server read events): %ld, %.3f per notification, %.1f commands each\n",
                stream_trips, double(stream_trips) / double(sent),
                stream_trips > 0 ? double(stream_commands) / double(stream_trips) : 0.0);
    std::printf("  VmHWM (peak resident) after the load and the burst, its backlog queued in the agent: %.1f MiB\n",
                after_stream.hwm_kib / 1024.0);
    if (reports > 0)
        std::printf("ranging reports (ignored): %d in %.2f s: %.0f/s (goal: at least 50000); agent CPU %.0f %% of one core\n",
                    reports, reports_seconds, reports / reports_seconds,
                    100.0 * (cpu_after_reports.cpu_seconds - cpu_before_reports.cpu_seconds) / reports_seconds);
    std::printf("  agent CPU while applying: %.0f %% of one core, %.1f us per notification\n",
                100.0 * (cpu_after_stream.cpu_seconds - cpu_before_stream.cpu_seconds) / stream_seconds,
                1e6 * (cpu_after_stream.run_seconds - cpu_before_stream.run_seconds) / double(sent));
    std::printf("idle: %.1f s without traffic: agent CPU %.3f %% (goal: under 0.5 %%; %s; %.3f %% by clock ticks), "
                "%ld Redis commands (%.1f/s: %s)\n",
                idle_seconds_measured, idle_cpu, precise_idle ? "time on a CPU" : "clock ticks", idle_cpu_ticks,
                idle_commands, idle_commands / idle_seconds_measured,
                breakdown(idle_calls_before, idle_calls, idle_own_before, redis.sent_by_name(), idle_seconds_measured).c_str());
    std::printf("memory: VmRSS %.1f MiB at the end of the quiet period, VmHWM (peak) %.1f MiB (goal: at most "
                "32 MiB resident)\n",
                idle_end_figures.rss_kib / 1024.0, idle_end_figures.hwm_kib / 1024.0);
    std::printf("stop: exit code %d after %.2f s; events accepted by the monitor server: %zu (still queued: %ld); "
                "updates still queued: %ld; logins: %zu\n",
                exit_code, stop_seconds, delivered, still_queued, updates_queued, monitor.logins());
    std::printf("  requests accepted: %s\n", paths_text.c_str());
    std::map<std::string, int> kinds;
    for (const auto& event : monitor.accepted_events())
        ++kinds[event["type"].isString() ? event["type"].asString() : event["event_type"].asString()];
    std::string kinds_text;
    for (const auto& [kind, count] : kinds)
        kinds_text += (kinds_text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    std::printf("  events by kind: %s\n", kinds_text.c_str());
    std::printf("load average at the end: %s\n", load_average().c_str());
    if (keep) {
        std::printf("files kept in %s.keep\n", dir.path().c_str());
        std::system(("cp -r " + dir.path() + " " + dir.path() + ".keep").c_str());
    }
    return mismatches == 0 && exit_code == 0 ? 0 : 1;
}
