// A seeded fault simulation of the whole agent. From one seed it generates a
// site, a stream of notifications and a schedule of faults, runs the real daemon
// (daemon_harness: a private redis-server, the three stand-ins on loopback, a
// real queue file) through the stream with the faults, then ends every fault,
// sends a settling stream and waits until everything is delivered. The same
// seed is run once more without faults, and the two runs are compared:
//
//   mirror     Redis database 7 equals the fault-free run's (fields holding the
//              agent's own clock or uids aside: see excluded_field and the
//              countdown of an unresponsive anchor in check_mirror);
//   alarms     per event record, the monitor server's last message agrees with
//              Redis (SET with the record's id while raised, CLEAR or nothing
//              otherwise); never a SET of another uid while one is open, never a
//              CLEAR before the SET of its uid;
//   lists      the local server's last alarm list per anchor is Redis's list;
//   liveness   the daemon never ends on its own, every SIGTERM ends it within
//              the stop bound with 0, the settling stream is applied, and
//              nothing stays queued at the end.
//
//   fault_simulation [--seed S | --seeds N [--first S]] [--verbose] [--log] [--skip-fault I]...
//
// --verbose prints each fault as it begins and, with --log, what the daemon
// logged in the run with faults.
// --skip-fault leaves out the I-th fault (from 0) of each schedule, to narrow
// down which faults of a failing seed it takes.
// The seed is printed first; a failing seed prints its schedule and the broken
// invariant with the records concerned and is replayed with --seed. Message
// times lie an hour ahead of the wall clock, so that the warm-up after the
// agent's start never hides an update and the rules' wall-clock expiries never
// fire within a run: every event follows from the stream alone.

#include "standins/site.h"
#include "support/daemon_harness.h"
#include "support/queue_rows.h"
#include "support/wait.h"
#include "utils/json.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using orv::test::daemon_harness;
using orv::test::wait_until;

// ---------------------------------------------------------------- faults

enum class fault_kind {
    redis_refuses_writes,
    redis_connection_killed,
    redis_paused,
    redis_restarted,
    queue_file_locked,
    monitor_answers_500,
    monitor_stopped,
    local_server_hangs,
    agent_killed,
    agent_terminated,
};
constexpr int fault_kinds = 10;

const char* name_of(fault_kind kind) {
    switch (kind) {
    case fault_kind::redis_refuses_writes: return "redis_refuses_writes";
    case fault_kind::redis_connection_killed: return "redis_connection_killed";
    case fault_kind::redis_paused: return "redis_paused";
    case fault_kind::redis_restarted: return "redis_restarted";
    case fault_kind::queue_file_locked: return "queue_file_locked";
    case fault_kind::monitor_answers_500: return "monitor_answers_500";
    case fault_kind::monitor_stopped: return "monitor_stopped";
    case fault_kind::local_server_hangs: return "local_server_hangs";
    case fault_kind::agent_killed: return "agent_killed";
    case fault_kind::agent_terminated: return "agent_terminated";
    }
    return "?";
}

// Faults left out of every schedule (--skip-fault), by their place in it.
std::set<std::size_t> g_skipped_faults;

struct fault {
    fault_kind kind;
    std::size_t at_message = 0; // starts before this message of the stream is published
    int duration_ms = 0;        // the window; instant faults ignore it
};

// ---------------------------------------------------------------- site and stream

struct anchor_model {
    orv::standins::anchor_ref ref;
    std::string parent;  // the parent MAC its heartbeats report
    std::string name;
    bool responsive = true;
    bool deleted = false;
    bool batlow = false;
    std::string sf_addr;
    int sfd = 1;
};

struct tag_model {
    Json::Value trackable;
    std::string name;
    int pr = 50;
};

struct scenario {
    std::uint64_t seed = 0;
    Json::Value initial_site;
    std::vector<std::string> frames;          // the main stream
    std::vector<Json::Value> sites;           // the site the local server serves from frame i on (null: unchanged)
    Json::Value final_site;
    std::vector<std::string> settling;        // the settling stream
    std::string sentinel_mac;                 // the settling stream's last message: a heartbeat of this node
    std::int64_t sentinel_ms = 0;
    std::vector<fault> faults;
    std::vector<std::string> anchor_uids;     // every anchor the site ever had
};

std::string frame(const char* topic, const Json::Value& body) {
    return std::string(topic) + " " + orv::utils::json_to_string(body);
}

// The node of a sync-frame report and the value it reports: the proxy stand-in
// answers the agent's own sync-frame requests with the value last published, as
// the node itself would, so that an answer never takes a node back in time.
struct sf_report {
    std::string mac;
    Json::Value sf;
};
std::optional<sf_report> sf_of(const std::string& text) {
    if (text.rfind("#param_p ", 0) != 0) {
        return std::nullopt;
    }
    const auto body = orv::utils::json_parse(text.substr(9));
    if (!body["plist"].isMember("sf")) {
        return std::nullopt;
    }
    return sf_report{body["mac"].asString(), body["plist"]["sf"]};
}

void publish(daemon_harness& h, const std::string& text) {
    if (const auto report = sf_of(text)) {
        h.proxy->set_sf_answer(report->mac, report->sf);
    }
    h.proxy->publish(text);
}

void stamp(Json::Value& body, std::int64_t ms) {
    body["ts"] = Json::UInt64(ms / 1000);
    body["ms"] = Json::UInt64(ms % 1000);
}

Json::Value radio(const std::string& action, const anchor_model& a, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["object"] = "WIN";
    body["action"] = action;
    body["mac"] = a.ref.mac;
    body["plist"]["parent"] = a.parent;
    body["plist"]["batlow"] = a.batlow;
    body["plist"]["sync"] = true;
    return body;
}

Json::Value anchor_notification(const std::string& action, const anchor_model& a, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["object"] = "WIN_ANCHOR";
    body["action"] = action;
    body["project_uid"] = a.ref.project_uid;
    body["company_uid"] = a.ref.company_uid;
    auto& plist = body["plist"];
    plist["uid"] = a.ref.uid;
    if (action != "deleted") {
        plist["name"] = a.name;
        plist["type"] = a.ref.type;
        plist["position"]["sublocation_uid"] = a.ref.sublocation_uid;
        plist["node"]["mac_address"] = a.ref.mac;
        plist["node"]["responsive"] = a.responsive;
        plist["project_uid"] = a.ref.project_uid;
        plist["company_uid"] = a.ref.company_uid;
    }
    return body;
}

Json::Value trackable_notification(const std::string& action, const tag_model& t, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["object"] = "TRACKABLE_OBJECT";
    body["action"] = action;
    auto& plist = body["plist"];
    plist["uid"] = t.trackable["uid"];
    if (action != "deleted") {
        plist["name"] = t.name;
        plist["node"] = t.trackable["node"];
        plist["position"] = t.trackable["position"];
        plist["project_uid"] = t.trackable["project_uid"];
        plist["company_uid"] = t.trackable["company_uid"];
    }
    return body;
}

Json::Value sync_frame(const anchor_model& a, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["mac"] = a.ref.mac;
    body["plist"]["sf"]["addr"] = a.sf_addr;
    body["plist"]["sf"]["sfd"] = a.sfd;
    return body;
}

Json::Value battery(const tag_model& t, std::int64_t ms) {
    Json::Value body;
    stamp(body, ms);
    body["mac"] = t.trackable["node"]["mac_address"];
    body["plist"]["bat"]["mv"] = 3000 + 10 * t.pr;
    body["plist"]["bat"]["pr"] = t.pr;
    return body;
}

// The site as the local server serves it once the model's changes are made.
Json::Value site_of(const Json::Value& initial, const std::vector<anchor_model>& anchors,
                    const std::vector<tag_model>& tags) {
    std::map<std::string, const anchor_model*> by_uid;
    for (const auto& a : anchors) {
        by_uid[a.ref.uid] = &a;
    }
    Json::Value site = initial;
    for (auto& company : site["companies"]) {
        for (auto& project : company["projects"]) {
            for (auto& location : project["locations"]) {
                for (auto& sub : location["sublocations"]) {
                    Json::Value kept{Json::arrayValue};
                    for (auto anchor : sub["win_anchors"]) {
                        const auto* a = by_uid.at(anchor["uid"].asString());
                        if (!a->deleted) {
                            anchor["name"] = a->name;
                            anchor["responsive"] = a->responsive;
                            kept.append(anchor);
                        }
                    }
                    sub["win_anchors"] = kept;
                }
            }
        }
    }
    for (Json::ArrayIndex i = 0; i < site["trackableObjects"].size(); ++i) {
        site["trackableObjects"][i]["name"] = tags[i].name;
    }
    return site;
}

std::string sf_address(std::mt19937_64& rng, const anchor_model& a) {
    if (rng() % 6 == 0) {
        return "0000"; // lost sync
    }
    char addr[8];
    std::snprintf(addr, sizeof addr, "%04X", static_cast<unsigned>((std::hash<std::string>{}(a.ref.mac) % 0xFFF0) + 1));
    return addr;
}

scenario generate(std::uint64_t seed, std::int64_t base_ms) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    scenario s;
    s.seed = seed;

    orv::standins::site_size size;
    size.companies = 1 + static_cast<int>(pick(2));
    size.projects_per_company = 1 + static_cast<int>(pick(2));
    size.locations_per_project = 1;
    size.sublocations_per_location = 1 + static_cast<int>(pick(3));
    size.anchors = 24 + static_cast<int>(pick(120));
    size.bridge_every = 4 + static_cast<int>(pick(6));
    size.trackables = 8 + static_cast<int>(pick(40));
    s.initial_site = orv::standins::generate_site(size);

    std::vector<anchor_model> anchors;
    std::map<std::string, std::string> node_parent;
    for (const auto& node : s.initial_site["nodes"]) {
        node_parent[node["mac_address"].asString()] = node["parent_mac_address"].asString();
    }
    for (const auto& ref : orv::standins::site_anchors(s.initial_site)) {
        anchor_model a;
        a.ref = ref;
        a.name = ref.name;
        a.parent = node_parent[ref.mac];
        a.sf_addr = "0001";
        anchors.push_back(a);
        s.anchor_uids.push_back(ref.uid);
    }
    std::vector<tag_model> tags;
    for (const auto& trackable : s.initial_site["trackableObjects"]) {
        tag_model t;
        t.trackable = trackable;
        t.name = trackable["name"].asString();
        t.pr = 15 + static_cast<int>(pick(30));
        tags.push_back(t);
    }
    // A few anchors reboot often: their announces come close together.
    std::vector<std::size_t> rebooters;
    for (int i = 0; i < 4; ++i) {
        rebooters.push_back(pick(anchors.size()));
    }
    std::size_t deletions_left = anchors.size() / 20 + 1;
    // The location service's masters are never deleted: a site whose master is
    // gone can no longer have its service judged running, so what its records
    // hold would depend on the history before the deletion, not on the stream's end.
    std::set<std::string> masters;
    for (const auto& settings : s.initial_site["tdoa_settings"]) {
        for (const auto& master : settings["values"]["masters"]) {
            masters.insert(master["anchor_uid"].asString());
        }
    }

    const std::size_t messages = 300 + pick(500);
    std::int64_t ms = base_ms;
    for (std::size_t i = 0; i < messages; ++i) {
        ms += 200 + static_cast<std::int64_t>(pick(2800));
        bool site_changed = false;
        auto& a = anchors[pick(anchors.size())];
        const int roll = static_cast<int>(pick(100));
        if (a.deleted) {
            // A deleted anchor's node still speaks now and then.
            s.frames.push_back(frame("#notify", radio("HB", a, ms)));
        } else if (roll < 50) {
            if (chance(8)) {
                a.batlow = !a.batlow;
            }
            if (a.ref.type == "BRIDGE" && chance(15)) {
                a.parent = a.parent == a.ref.mac ? std::string() : a.ref.mac; // the wired uplink drops or returns
            }
            s.frames.push_back(frame("#notify", radio("HB", a, ms)));
        } else if (roll < 58) {
            auto& r = chance(50) ? anchors[rebooters[pick(rebooters.size())]] : a;
            if (!r.deleted) {
                s.frames.push_back(frame("#notify", radio("NA", r, ms)));
            } else {
                s.frames.push_back(frame("#notify", radio("HB", a, ms)));
            }
        } else if (roll < 70) {
            a.sf_addr = sf_address(rng, a);
            a.sfd = chance(10) ? 0 : 1 + static_cast<int>(pick(5));
            s.frames.push_back(frame("#param_p", sync_frame(a, ms)));
        } else if (roll < 84 && !tags.empty()) {
            auto& t = tags[pick(tags.size())];
            t.pr = std::clamp(t.pr + static_cast<int>(pick(15)) - 7, 5, 45);
            s.frames.push_back(frame("#param_p", battery(t, ms)));
        } else if (roll < 92) {
            if (chance(60)) {
                a.responsive = !a.responsive;
            } else {
                a.name = a.ref.name + " r" + std::to_string(i);
            }
            s.frames.push_back(frame("#notify", anchor_notification("updated", a, ms)));
            site_changed = true;
        } else if (roll < 96 && !tags.empty()) {
            auto& t = tags[pick(tags.size())];
            t.name = t.trackable["name"].asString() + " r" + std::to_string(i);
            s.frames.push_back(frame("#notify", trackable_notification("updated", t, ms)));
            site_changed = true;
        } else if (roll < 97 && deletions_left > 0 && a.ref.type != "BRIDGE" && !masters.count(a.ref.uid)) {
            --deletions_left;
            a.deleted = true;
            s.frames.push_back(frame("#notify", anchor_notification("deleted", a, ms)));
            site_changed = true;
        } else {
            s.frames.push_back(frame("#notify", radio("HB", a, ms)));
        }
        s.sites.push_back(site_changed ? site_of(s.initial_site, anchors, tags) : Json::Value());
    }
    s.final_site = site_of(s.initial_site, anchors, tags);

    // The settling stream, well after the main one: every node reports its state,
    // every anchor and trackable is deleted and created again with its current
    // configuration (which ends what its history left), announced, and once past
    // the warm-up after that announce reports its current state twice, far enough
    // apart for an unresponsive anchor to be reported. Tags' levels leave the band
    // between raise and clear levels.
    ms += 20LL * 60 * 1000;
    // Every node reports its current state first: what a node last reported is
    // not part of the site the local server serves, so a Redis that lost its data
    // lost it, and the anchors created again below would be judged without it.
    for (auto& a : anchors) {
        s.settling.push_back(frame("#notify", radio("HB", a, ms++)));
        s.settling.push_back(frame("#param_p", sync_frame(a, ms++)));
    }
    for (auto& a : anchors) {
        s.settling.push_back(frame("#notify", anchor_notification("deleted", a, ms++)));
        if (!a.deleted) {
            s.settling.push_back(frame("#notify", anchor_notification("updated", a, ms++)));
        }
    }
    for (auto& t : tags) {
        s.settling.push_back(frame("#notify", trackable_notification("deleted", t, ms++)));
        s.settling.push_back(frame("#notify", trackable_notification("updated", t, ms++)));
    }
    for (auto& a : anchors) {
        s.settling.push_back(frame("#notify", radio("NA", a, ms++)));
    }
    // A first pass in the healthy state clears whatever a record kept from
    // before; the two passes after it report the current state.
    std::vector<anchor_model> healthy = anchors;
    for (auto& a : healthy) {
        a.batlow = false;
        a.responsive = true;
        a.sf_addr = "0001";
        a.sfd = 1;
        if (a.ref.type == "BRIDGE") {
            a.parent = a.ref.mac;
        }
    }
    // Every node reports first, and the anchors' updates come after: the rules
    // that judge a site by its anchors' nodes (the location service's state)
    // then see every node healthy, whatever each reported before.
    ms += 400 * 1000;
    for (auto& a : healthy) {
        // The node of a deleted anchor still reports.
        s.settling.push_back(frame("#notify", radio("HB", a, ms++)));
        s.settling.push_back(frame("#param_p", sync_frame(a, ms++)));
    }
    for (auto& a : healthy) {
        if (!a.deleted) {
            s.settling.push_back(frame("#notify", anchor_notification("updated", a, ms++)));
        }
    }
    for (auto t : tags) {
        t.pr = 100;
        s.settling.push_back(frame("#param_p", battery(t, ms++)));
    }
    for (int pass = 0; pass < 2; ++pass) {
        ms += 400 * 1000;
        for (auto& a : anchors) {
            if (!a.deleted) {
                s.settling.push_back(frame("#notify", anchor_notification("updated", a, ms++)));
            }
            s.settling.push_back(frame("#notify", radio("HB", a, ms++)));
            s.settling.push_back(frame("#param_p", sync_frame(a, ms++)));
        }
        for (auto& t : tags) {
            if (pass == 0) {
                t.pr = t.pr < 25 ? 10 : 40;
            }
            s.settling.push_back(frame("#param_p", battery(t, ms++)));
        }
    }
    for (auto& a : anchors) {
        if (!a.deleted) {
            s.sentinel_mac = a.ref.mac;
            s.sentinel_ms = ms + 1000;
            s.settling.push_back(frame("#notify", radio("HB", a, s.sentinel_ms)));
            break;
        }
    }

    // The faults: windows at random moments of the main stream, one at a time,
    // each in a stretch of the stream of its own.
    const std::size_t count = 3 + pick(5);
    const std::size_t stretch = s.frames.size() / count;
    for (std::size_t i = 0; i < count; ++i) {
        fault f;
        f.kind = static_cast<fault_kind>(pick(fault_kinds));
        f.at_message = i * stretch + pick(stretch / 3 + 1);
        f.duration_ms = 200 + static_cast<int>(pick(1300));
        s.faults.push_back(f);
    }
    // Left out once the whole schedule is drawn, so that the rest stays the same.
    for (auto it = g_skipped_faults.rbegin(); it != g_skipped_faults.rend(); ++it) {
        if (*it < s.faults.size()) {
            s.faults.erase(s.faults.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    return s;
}

// ---------------------------------------------------------------- a run

struct violation {
    std::string invariant;
    std::string detail;
};

// Redis database 7 as text: key -> field -> value ("" as field for strings,
// members as fields with an empty value for sets, "#i" for list elements).
using redis_dump = std::map<std::string, std::map<std::string, std::string>>;

struct run_result {
    redis_dump redis;
    std::vector<Json::Value> events;                            // accepted by the monitor server, in order
    std::map<std::string, std::vector<std::string>> lists;      // the local server's last list per anchor
    std::vector<violation> violations;
    std::map<fault_kind, int> injected;
    long checks = 0;
    long max_stop_ms = 0;
};

redis_dump dump_db7(const orv::test::redis_server& server) {
    redis_dump dump;
    redisContext* c = redisConnect(server.host().c_str(), server.port());
    if (c == nullptr || c->err) {
        return dump;
    }
    const auto command = [&](std::vector<std::string> args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
            lengths.push_back(a.size());
        }
        return static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    };
    const auto text = [](const redisReply* r) { return std::string(r->str, r->len); };
    freeReplyObject(command({"SELECT", "7"}));
    redisReply* keys = command({"KEYS", "*"});
    for (std::size_t i = 0; keys && i < keys->elements; ++i) {
        const std::string key = text(keys->element[i]);
        redisReply* type = command({"TYPE", key});
        const std::string kind = text(type);
        freeReplyObject(type);
        auto& entry = dump[key];
        redisReply* r = nullptr;
        if (kind == "hash") {
            r = command({"HGETALL", key});
            for (std::size_t j = 0; j + 1 < r->elements; j += 2) {
                entry[text(r->element[j])] = text(r->element[j + 1]);
            }
        } else if (kind == "set") {
            r = command({"SMEMBERS", key});
            for (std::size_t j = 0; j < r->elements; ++j) {
                entry[text(r->element[j])] = "";
            }
        } else if (kind == "string") {
            r = command({"GET", key});
            entry[""] = text(r);
        } else if (kind == "list") {
            r = command({"LRANGE", key, "0", "-1"});
            for (std::size_t j = 0; j < r->elements; ++j) {
                entry["#" + std::to_string(j)] = text(r->element[j]);
            }
        } else if (kind == "zset") {
            r = command({"ZRANGE", key, "0", "-1"});
            for (std::size_t j = 0; j < r->elements; ++j) {
                entry[text(r->element[j])] = "";
            }
        } else {
            entry["(" + kind + ")"] = "";
        }
        if (r) {
            freeReplyObject(r);
        }
    }
    if (keys) {
        freeReplyObject(keys);
    }
    redisFree(c);
    return dump;
}

// Fields that hold the agent's own clock or uids, not anything the stream sets:
// - "id" of an event record: the uid of the event, made afresh at each raise;
// - the agent record ("agent:*"): its start time and versions;
// - server-subject records ("server:*"): the agent's own start and stop events,
//   raised by each start of the process;
// - "raise_time" of server-subject records, on the agent's clock.
// - "raise_time" of sublocation records (site disconnected, the LSB states):
//   these rules judge at loads and on the once-a-second tick, on the agent's
//   clock, so a start of the process raises them at its own time.
bool excluded_field(const std::string& key, const std::string& field) {
    if (field == "id") {
        return true;
    }
    if (field == "raise_time" && key.rfind("sublocations:", 0) == 0) {
        return true;
    }
    if (key.rfind("agent", 0) == 0 || key.rfind("server", 0) == 0 || key.rfind("modules", 0) == 0) {
        return true;
    }
    return false;
}

struct stepper {
    daemon_harness& h;
    const scenario& s;
    run_result& result;
    bool verbose;
    std::vector<Json::Value> archived_events; // of monitor server stand-ins stopped on the way
    std::optional<SQLite::Database> lock_holder;
    clock_type::time_point hang_until{};

    void note(const std::string& what) {
        if (verbose) {
            std::printf("    %s\n", what.c_str());
            std::fflush(stdout);
        }
    }
    void fail(const std::string& invariant, const std::string& detail) {
        result.violations.push_back({invariant, detail});
    }

    bool restart() {
        if (!h.start_and_wait_until_running(60s)) {
            fail("liveness", "the daemon did not load the site again after a start: " + h.state());
            return false;
        }
        return true;
    }

    // SIGTERM and the bound the design gives: about a second, up to 9 seconds
    // while an alarm list put hangs.
    bool terminate() {
        const auto hanging = clock_type::now() < hang_until;
        const auto r = h.stop(15s);
        result.max_stop_ms = std::max<long>(result.max_stop_ms, static_cast<long>(r.took.count()));
        ++result.checks;
        const auto bound = hanging ? 10000ms : 1500ms;
        if (!r.exit_code || *r.exit_code != 0 || r.took > bound) {
            fail("liveness", "SIGTERM: exit " + (r.exit_code ? std::to_string(*r.exit_code) : "none") + " after " +
                                 std::to_string(r.took.count()) + " ms (bound " + std::to_string(bound.count()) +
                                 " ms)");
        }
        h.agent.reset();
        return r.exit_code.has_value();
    }

    void begin(const fault& f) {
        note(std::string("fault ") + name_of(f.kind) + " at message " + std::to_string(f.at_message) + ": " +
             (f.at_message < s.frames.size() ? s.frames[f.at_message].substr(0, 200) : std::string()));
        ++result.injected[f.kind];
        switch (f.kind) {
        case fault_kind::redis_refuses_writes:
            h.redis->command("CONFIG SET min-replicas-to-write 1");
            break;
        case fault_kind::redis_connection_killed:
            h.redis->command("CLIENT KILL TYPE normal");
            break;
        case fault_kind::redis_paused:
            h.redis->command("CLIENT PAUSE %d", f.duration_ms);
            break;
        case fault_kind::redis_restarted:
            h.redis->stop_keeping_data();
            break;
        case fault_kind::queue_file_locked:
            try {
                lock_holder.emplace(h.queue_file(), SQLite::OPEN_READWRITE, 3000);
                lock_holder->exec("BEGIN IMMEDIATE");
            } catch (const std::exception& e) {
                lock_holder.reset();
                --result.injected[f.kind];
                note(std::string("  the lock was not taken: ") + e.what());
            }
            break;
        case fault_kind::monitor_answers_500:
            h.monitor->script({"", 500, 0ms, false, -1});
            break;
        case fault_kind::monitor_stopped:
            // Nothing more is accepted, and a request in flight is answered, before
            // the accepted events are taken: an event accepted after them would be
            // delivered as far as the agent knows, and missing here.
            h.monitor->script({"", 503, 0ms, false, -1});
            std::this_thread::sleep_for(200ms);
            for (auto& e : h.monitor->accepted_events()) {
                archived_events.push_back(std::move(e));
            }
            h.stop_monitor_server();
            break;
        case fault_kind::local_server_hangs:
            // Beyond the client's time-out of 5 seconds: each put in the window is abandoned.
            for (const auto& uid : s.anchor_uids) {
                h.local_server->script({orv::standins::local_server::shm_status_path + uid, 200, "{}",
                                        "application/json", "", 6000ms, -1});
            }
            break;
        case fault_kind::agent_killed:
            h.kill();
            restart();
            break;
        case fault_kind::agent_terminated:
            terminate();
            restart();
            break;
        }
    }

    void end(const fault& f) {
        switch (f.kind) {
        case fault_kind::redis_refuses_writes:
            h.redis->command("CONFIG SET min-replicas-to-write 0");
            break;
        case fault_kind::redis_paused:
            h.redis->command("CLIENT UNPAUSE");
            break;
        case fault_kind::redis_restarted:
            h.redis->start();
            break;
        case fault_kind::queue_file_locked:
            if (lock_holder) {
                lock_holder->exec("ROLLBACK");
                lock_holder.reset();
            }
            break;
        case fault_kind::monitor_answers_500:
            h.monitor->clear_script();
            break;
        case fault_kind::monitor_stopped:
            h.start_monitor_server();
            break;
        case fault_kind::local_server_hangs:
            h.local_server->clear_script();
            hang_until = clock_type::now() + 6500ms;
            break;
        default:
            break;
        }
    }

    std::vector<Json::Value> all_events() const {
        auto events = archived_events;
        for (auto& e : h.monitor->accepted_events()) {
            events.push_back(std::move(e));
        }
        return events;
    }
};

// True when the queue file holds no event or update; false also when the
// daemon's write lock kept the file from being read.
bool queues_empty(const std::string& file) {
    try {
        SQLite::Database queues(file, SQLite::OPEN_READONLY, 100);
        for (const char* table : {"events", "updates"}) {
            SQLite::Statement count(queues, std::string("SELECT count(*) FROM \"") + table + "\"");
            if (!count.executeStep() || count.getColumn(0).getInt64() != 0) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string stored_time(std::int64_t ms) { return std::to_string(ms / 1000) + " " + std::to_string(ms % 1000) + " "; }

bool g_logging = false;

run_result run(const scenario& s, bool with_faults, bool verbose) {
    run_result result;
    daemon_harness h(g_logging ? orv::test::agent_program::logging_child : orv::test::agent_program::daemon,
                     s.initial_site);
    stepper step{h, s, result, verbose, {}, {}, {}};
    if (!h.start_and_wait_until_running(60s)) {
        step.fail("liveness", "the daemon did not load the site: " + h.state());
        return result;
    }
    std::size_t next_fault = 0;
    std::optional<fault> active;
    clock_type::time_point active_until{};
    std::mt19937_64 pace(s.seed ^ 0x9e3779b97f4a7c15ULL);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        if (active && clock_type::now() >= active_until) {
            step.end(*active);
            active.reset();
        }
        if (with_faults && !active && next_fault < s.faults.size() && s.faults[next_fault].at_message <= i) {
            const auto& f = s.faults[next_fault++];
            step.begin(f);
            active = f;
            active_until = clock_type::now() + std::chrono::milliseconds(f.duration_ms);
        }
        if (!s.sites[i].isNull()) {
            h.local_server->set_site(s.sites[i]);
        }
        publish(h, s.frames[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + pace() % 10));
        if (!h.running()) {
            std::string tail;
            const auto lines = h.log();
            for (std::size_t l = lines.size() > 15 ? lines.size() - 15 : 0; l < lines.size(); ++l) {
                tail += "\n      " + lines[l];
            }
            step.fail("liveness", "the daemon ended on its own during the stream: " + h.state() + tail);
            return result;
        }
    }
    // A fault the stream outran still comes, after it.
    while (active || (with_faults && next_fault < s.faults.size())) {
        if (!active) {
            const auto& f = s.faults[next_fault++];
            step.begin(f);
            active = f;
            active_until = clock_type::now() + std::chrono::milliseconds(f.duration_ms);
        }
        const auto left = active_until - clock_type::now();
        if (left > clock_type::duration::zero()) {
            std::this_thread::sleep_for(left);
        }
        step.end(*active);
        active.reset();
    }
    h.local_server->set_site(s.final_site);

    // Settling: the stream is published once the proxy has sent the main one.
    h.proxy->wait_until_published(30s);
    for (const auto& f : s.settling) {
        publish(h, f);
    }
    const auto sentinel = stored_time(s.sentinel_ms);
    ++result.checks;
    if (!wait_until(
            [&] {
                return h.redis_db("HGET nodes:%s:data last_WIN_notify_time", s.sentinel_mac).rfind(sentinel, 0) == 0;
            },
            120s, 50ms)) {
        step.fail("liveness", "the settling stream was not applied within 2 minutes: " + h.state());
        return result;
    }
    // Quiet: nothing new reaches the monitor server or the local server for a
    // while, no anchor waits for its list to be accepted, and the queue file is
    // empty (a busy machine can hold a delivery up for longer than the while).
    std::size_t events_seen = 0, puts_seen = 0;
    auto quiet_since = clock_type::now();
    const auto deadline = clock_type::now() + 120s;
    while (clock_type::now() < deadline) {
        const auto events = h.monitor->accepted_events().size();
        const auto puts = h.local_server->shm_status_puts().size();
        if (events != events_seen || puts != puts_seen ||
            h.redis_db("SCARD anchors:set_shm_status_unaccepted") != "0" || !queues_empty(h.queue_file())) {
            events_seen = events;
            puts_seen = puts;
            quiet_since = clock_type::now();
        } else if (clock_type::now() - quiet_since > 2s) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    step.terminate();

    // Nothing stays queued once the monitor server answers.
    SQLite::Database queues(h.queue_file(), SQLite::OPEN_READONLY);
    SQLite::Statement tables(queues, "SELECT name FROM sqlite_master WHERE type = 'table'");
    std::vector<std::string> names;
    while (tables.executeStep()) {
        names.push_back(tables.getColumn(0).getString());
    }
    for (const auto& name : names) {
        // "orv" holds the file's version stamp, not a queue.
        if (name.rfind("sqlite_", 0) == 0 || name == "orv") {
            continue;
        }
        auto rows = orv::test::queue_rows(queues, name);
        // The agent's own stop event is queued by the final stop itself: its last
        // delivery has a short grace, and a busy machine can leave it for the next start.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const std::string& row) {
                                      return row.find("\"type\":\"AGENT_HAS_STOPPED\"") != std::string::npos;
                                  }),
                   rows.end());
        ++result.checks;
        if (!rows.empty()) {
            step.fail("liveness", std::to_string(rows.size()) + " rows still queued in " + name + ", first: " +
                                      rows.front().substr(0, 300));
        }
    }

    if (verbose && g_logging && with_faults) {
        // What the daemon logged in the run with faults, to place a violation.
        for (const auto& line : h.log()) {
            std::printf("    log: %s\n", line.substr(0, 300).c_str());
        }
    }
    result.redis = dump_db7(*h.redis);
    result.events = step.all_events();
    for (const auto& uid : s.anchor_uids) {
        if (auto list = h.local_server->alarms(uid)) {
            std::sort(list->begin(), list->end());
            result.lists[uid] = *list;
        }
    }
    return result;
}

// ---------------------------------------------------------------- invariants

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& x : v) {
        out += (out.empty() ? "" : ",") + x;
    }
    return "[" + out + "]";
}

void check_mirror(const run_result& reference, run_result& faulty) {
    int reported = 0;
    const auto report = [&](const std::string& text) {
        if (reported++ < 12) {
            faulty.violations.push_back({"mirror", text});
        }
    };
    std::set<std::string> keys;
    for (const auto& [k, v] : reference.redis) {
        keys.insert(k);
    }
    for (const auto& [k, v] : faulty.redis) {
        keys.insert(k);
    }
    for (const auto& key : keys) {
        const auto r = reference.redis.find(key);
        const auto f = faulty.redis.find(key);
        std::set<std::string> fields;
        if (r != reference.redis.end()) {
            for (const auto& [field, value] : r->second) {
                fields.insert(field);
            }
        }
        if (f != faulty.redis.end()) {
            for (const auto& [field, value] : f->second) {
                fields.insert(field);
            }
        }
        // An unresponsive anchor's countdown: a tick on the agent's clock may start
        // it (the anchor was judged while its site was disconnected, and the site
        // rules judge on that clock too), so whether one ran and ended on the way
        // depends on the clock; its start means something only while it counts.
        const auto counting = [&](const auto& it, const auto& end) {
            if (it == end) {
                return false;
            }
            const auto v = it->second.find("is_anchor_unresponsive");
            return v != it->second.end() && v->second == "true";
        };
        const bool countdown =
            counting(r, reference.redis.end()) || counting(f, faulty.redis.end());
        for (const auto& field : fields) {
            if (excluded_field(key, field) || (field == "anchor_became_unresponsive_time" && !countdown)) {
                continue;
            }
            ++faulty.checks;
            const auto value = [&](const auto& it, const auto& end) -> std::string {
                if (it == end) {
                    return "(no key)";
                }
                const auto v = it->second.find(field);
                return v == it->second.end() ? "(no field)" : "\"" + v->second + "\"";
            };
            // An empty value is how the agent stores "none", and a record never
            // raised (or never counting down) says the same as one raised and
            // cleared since: empty, absent and a "raised" of false are one value.
            const auto normal = [&](std::string v) {
                if (v == "\"\"" || v == "(no key)" ||
                    ((field == "raised" || field == "is_anchor_unresponsive") && v == "\"false\"")) {
                    return std::string("(no field)");
                }
                return v;
            };
            const auto want = normal(value(r, reference.redis.end()));
            const auto got = normal(value(f, faulty.redis.end()));
            if (want != got) {
                report(key + " " + (field.empty() ? "(value)" : field) + ": " + got + ", fault-free run " + want);
            }
        }
    }
    if (reported > 12) {
        faulty.violations.push_back({"mirror", std::to_string(reported - 12) + " more differences"});
    }
}

// Kinds sent once, never raised: their records, if any, are never "raised".
bool one_shot(const std::string& type) {
    static const std::set<std::string> kinds = {"ANCHOR_REBOOT", "BATTERY_LEVEL",     "NODE_REPORT",
                                                "MODULE_INFO",   "LSB_AUTOSTART_DISABLED", "AGENT_HAS_STARTED",
                                                "AGENT_HAS_STOPPED"};
    return kinds.count(type) > 0;
}

// Paired kinds: a SET of the "off" kind ends the raise of the "on" kind with
// the same uid. Its messages count as CLEARs of the "on" record; the "off"
// record itself only remembers the last end.
const std::map<std::string, std::string> paired_off = {{"LSB_STARTED", "LSB_STOPPED"}};

void check_alarms(run_result& r) {
    // Per record (kind and subject): every message in order, a paired "off" SET as a CLEAR.
    std::vector<Json::Value> messages;
    for (auto e : r.events) {
        const auto off = paired_off.find(e["type"].asString());
        if (off != paired_off.end()) {
            e["type"] = off->second;
            e["state"] = "CLEAR";
        }
        messages.push_back(std::move(e));
    }
    std::map<std::pair<std::string, std::string>, std::vector<const Json::Value*>> by_record;
    for (const auto& e : messages) {
        if (!one_shot(e["type"].asString())) {
            by_record[{e["type"].asString(), e["subject_uid"].asString()}].push_back(&e);
        }
    }
    const auto brief = [](const Json::Value& e) {
        return e["state"].asString() + " " + e["uid"].asString() + " @" + e["timestamp"].asString();
    };
    // Records in Redis: "<family>:<subject>:<KIND>:data" with a "raised" field.
    std::map<std::pair<std::string, std::string>, std::pair<bool, std::string>> records;
    for (const auto& [key, fields] : r.redis) {
        const auto raised = fields.find("raised");
        if (raised == fields.end() || key.size() < 6 || key.compare(key.size() - 5, 5, ":data") != 0) {
            continue;
        }
        const auto body = key.substr(0, key.size() - 5);
        const auto kind_at = body.rfind(':');
        const auto subject_at = body.find(':');
        if (kind_at == std::string::npos || subject_at == kind_at) {
            continue;
        }
        const auto id = fields.find("id");
        records[{body.substr(kind_at + 1), body.substr(subject_at + 1, kind_at - subject_at - 1)}] = {
            raised->second == "true", id == fields.end() ? "" : id->second};
    }
    for (const auto& [record, state] : records) {
        if (one_shot(record.first) || paired_off.count(record.first)) {
            continue;
        }
        ++r.checks;
        const auto it = by_record.find(record);
        const Json::Value* last = it == by_record.end() ? nullptr : it->second.back();
        const std::string name = record.first + " of " + record.second;
        if (state.first) {
            if (!last || (*last)["state"].asString() != "SET" || (*last)["uid"].asString() != state.second) {
                r.violations.push_back({"alarms", name + " is raised in Redis with id " + state.second +
                                                      "; the monitor server's last message: " +
                                                      (last ? brief(*last) : "none")});
            }
        } else if (last && (*last)["state"].asString() == "SET") {
            r.violations.push_back(
                {"alarms", name + " is not raised in Redis; the monitor server's last message: " + brief(*last)});
        }
    }
    // Every raise answered by its clear before the next raise; a clear never
    // before the raise of its uid (repeats of a delivery aside).
    for (const auto& [record, messages] : by_record) {
        ++r.checks;
        std::set<std::string> seen;
        std::optional<std::string> open;
        std::set<std::string> raised_uids;
        std::vector<std::string> history;
        for (const auto* e : messages) {
            const auto text = orv::utils::json_to_string(*e);
            if (!seen.insert(text).second) {
                continue;
            }
            history.push_back((*e)["state"].asString() + " " + (*e)["uid"].asString() + " @" + (*e)["timestamp"].asString());
            const auto uid = (*e)["uid"].asString();
            std::string problem;
            if ((*e)["state"].asString() == "SET") {
                if (open && *open != uid) {
                    problem = "a SET of " + uid + " while " + *open + " is raised";
                }
                open = uid;
                raised_uids.insert(uid);
            } else {
                if (!raised_uids.count(uid) && !open) {
                    // A clear of a raise never sent is harmless; a clear of an open one must match it.
                } else if (open && *open != uid) {
                    problem = "a CLEAR of " + uid + " while " + *open + " is raised";
                }
                if (open && *open == uid) {
                    open.reset();
                }
            }
            if (!problem.empty()) {
                r.violations.push_back({"alarms", record.first + " of " + record.second + ": " + problem +
                                                      "; messages: " + join(history)});
                break;
            }
        }
    }
}

// Anchors of the final site only: a deleted one is no longer the local server's.
void check_lists(run_result& r, const scenario& s) {
    for (const auto& anchor : orv::standins::site_anchors(s.final_site)) {
        const auto& uid = anchor.uid;
        ++r.checks;
        std::vector<std::string> in_redis;
        const auto it = r.redis.find("anchors:" + uid + ":events");
        if (it != r.redis.end()) {
            for (const auto& [member, value] : it->second) {
                in_redis.push_back(member);
            }
        }
        const auto put = r.lists.find(uid);
        const std::vector<std::string> last = put == r.lists.end() ? std::vector<std::string>{} : put->second;
        if (last != in_redis) {
            r.violations.push_back({"lists", uid + ": the local server's last list " +
                                                 (put == r.lists.end() ? "(none)" : join(last)) + ", Redis " +
                                                 join(in_redis)});
        }
    }
}

std::string describe(const scenario& s) {
    std::ostringstream out;
    out << "  site: " << orv::standins::to_string(orv::standins::summarize_site(s.initial_site)) << "\n";
    out << "  stream: " << s.frames.size() << " messages, settling " << s.settling.size() << "\n";
    out << "  faults:";
    for (const auto& f : s.faults) {
        out << " " << name_of(f.kind) << "@" << f.at_message << "/" << f.duration_ms << "ms";
    }
    return out.str();
}

struct totals {
    int seeds = 0;
    int failed = 0;
    std::map<fault_kind, long> faults;
    long checks = 0;
    std::map<std::string, long> violations;
    long max_stop_ms = 0;
    std::vector<std::uint64_t> failing;
};

bool run_seed(std::uint64_t seed, bool verbose, totals& t) {
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    const auto base_ms =
        (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         1000 * 1000) +
        3600LL * 1000;
    const auto s = generate(seed, base_ms);
    if (verbose) {
        std::printf("%s\n", describe(s).c_str());
    }
    const auto reference = run(s, false, verbose);
    auto faulty = run(s, true, verbose);
    for (const auto& v : reference.violations) {
        faulty.violations.push_back({v.invariant, "(fault-free run) " + v.detail});
    }
    if (reference.violations.empty() && !faulty.redis.empty()) {
        check_mirror(reference, faulty);
    }
    check_alarms(faulty);
    check_lists(faulty, s);
    if (faulty.violations.empty()) {
        // The fault-free run must keep the same promises: else a check is wrong.
        auto reference_checked = reference;
        check_alarms(reference_checked);
        check_lists(reference_checked, s);
        for (const auto& v : reference_checked.violations) {
            faulty.violations.push_back({v.invariant, "(fault-free run) " + v.detail});
        }
    }
    ++t.seeds;
    for (const auto& [kind, n] : faulty.injected) {
        t.faults[kind] += n;
    }
    t.checks += faulty.checks + reference.checks;
    t.max_stop_ms = std::max({t.max_stop_ms, faulty.max_stop_ms, reference.max_stop_ms});
    if (faulty.violations.empty()) {
        std::printf("  ok (%ld checks)\n", faulty.checks + reference.checks);
        return true;
    }
    ++t.failed;
    t.failing.push_back(seed);
    std::printf("FAILED seed %llu\n%s\n", static_cast<unsigned long long>(seed), describe(s).c_str());
    for (const auto& v : faulty.violations) {
        ++t.violations[v.invariant];
        std::printf("  [%s] %s\n", v.invariant.c_str(), v.detail.c_str());
    }
    std::fflush(stdout);
    return false;
}

void print_table(const totals& t) {
    std::printf("\n| seeds run | failed seeds | invariant checks | violations | longest SIGTERM |\n");
    std::printf("|---|---|---|---|---|\n");
    long violations = 0;
    std::string by_kind;
    for (const auto& [name, n] : t.violations) {
        violations += n;
        by_kind += " " + name + "=" + std::to_string(n);
    }
    std::printf("| %d | %d | %ld | %ld%s | %ld ms |\n\n", t.seeds, t.failed, t.checks, violations,
                by_kind.empty() ? "" : (" (" + by_kind.substr(1) + ")").c_str(), t.max_stop_ms);
    std::printf("| fault | injected |\n|---|---|\n");
    for (int k = 0; k < fault_kinds; ++k) {
        const auto it = t.faults.find(static_cast<fault_kind>(k));
        std::printf("| %s | %ld |\n", name_of(static_cast<fault_kind>(k)), it == t.faults.end() ? 0 : it->second);
    }
    if (!t.failing.empty()) {
        std::printf("\nfailing seeds:");
        for (const auto seed : t.failing) {
            std::printf(" %llu", static_cast<unsigned long long>(seed));
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::uint64_t> seed;
    int seeds = 1;
    std::optional<std::uint64_t> first;
    bool verbose = false;
    std::set<std::size_t> skipped;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seeds" && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (arg == "--first" && i + 1 < argc) {
            first = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--log") {
            g_logging = true; // the daemon's log lines are kept, and shown when it ends on its own
        } else if (arg == "--skip-fault" && i + 1 < argc) {
            skipped.insert(static_cast<std::size_t>(std::atoi(argv[++i])));
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: fault_simulation [--seed S | --seeds N [--first S]] [--verbose] [--log] "
                                 "[--skip-fault I]...\n");
            return 2;
        }
    }
    g_skipped_faults = skipped;
    totals t;
    if (seed) {
        run_seed(*seed, verbose, t);
    } else {
        std::uint64_t next = first ? *first : std::random_device{}();
        for (int i = 0; i < seeds; ++i) {
            run_seed(next++, verbose, t);
        }
    }
    print_table(t);
    return t.failed == 0 ? 0 : 1;
}
