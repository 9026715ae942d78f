#include "redis/context_impl.h"

#include "constants/constants.h"

#include "redis_test_fixture.h"
#include "support/child_process.h"
#include "support/silent_listener.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

#include <hiredis/hiredis.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <syslog.h>
#include <thread>

namespace orv::redis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(redis_test, selects_the_given_database) {
    context_impl db7(server().host(), server().port(), 7, "", m_stop);
    db7.set_value(key("k"), "v");

    EXPECT_EQ(db7.get_value(key("k")), "v");
    EXPECT_EQ(server().command("GET k"), "(nil)");  // database 0
    EXPECT_THAT(server().command("INFO keyspace"), HasSubstr("db7:keys=1,"));
}

TEST_F(redis_test, an_empty_password_sends_no_auth) {
    reset_command_counts(server());
    context_impl connection(server().host(), server().port(), 0, "", m_stop);

    const auto counts = command_counts(server());
    EXPECT_EQ(counts.count("auth"), 0u);
    EXPECT_EQ(counts.at("select"), 1);
}

TEST_F(redis_test, a_password_is_sent_with_auth) {
    // This server has no password, so an AUTH with one is refused.
    EXPECT_EQ(error_of([&] { context_impl c(server().host(), server().port(), 0, "pw", m_stop); }),
              "AUTH failed (Redis at 127.0.0.1:" + std::to_string(server().port()) + ")");
}

TEST(redis_context_password, authenticates_with_the_right_password_only) {
    orv::test::redis_server server("s3cret");
    std::atomic<bool> stop{false};

    context_impl good(server.host(), server.port(), 0, "s3cret", stop);
    good.set_value(key("k"), "v");
    EXPECT_EQ(good.get_value(key("k")), "v");

    EXPECT_EQ(error_of([&] { context_impl c(server.host(), server.port(), 0, "wrong", stop); }),
              "AUTH failed (Redis at 127.0.0.1:" + std::to_string(server.port()) + ")");
    EXPECT_THAT(error_of([&] { context_impl c(server.host(), server.port(), 0, "", stop); }),
                StartsWith("REDIS: SELECT failed: NOAUTH"));
}

TEST(redis_context_connect, an_unreachable_server_fails_the_constructor) {
    std::atomic<bool> stop{false};
    const int port = orv::test::free_port();
    try {
        context_impl c("127.0.0.1", port, 0, "", stop);
        FAIL() << "connected to a closed port";
    } catch (const orv::exception& e) {
        EXPECT_THAT(e.what(), StartsWith("REDIS: Connection error: "));
        EXPECT_THAT(e.what(), HasSubstr("refused"));
        EXPECT_THAT(e.what(), HasSubstr("(Redis at 127.0.0.1:" + std::to_string(port) + ")"));
        EXPECT_THAT(e.get_file(), HasSubstr("context_impl.cpp"));
        EXPECT_GT(e.get_line(), 0);
    }
}

TEST_F(redis_test, container_handles_check_the_type_of_the_key) {
    server().command("SET str v");
    server().command("HSET hsh f v");
    server().command("SADD st m");
    server().command("RPUSH lst a");
    server().command("ZADD zs 1 m");

    struct row {
        const char* key;
        const char* type;
    };
    const row rows[] = {{"str", "string"}, {"hsh", "hash"}, {"st", "set"}, {"lst", "list"}, {"zs", "zset"}};
    // The error names the key, what it holds and what was asked for.
    const auto expected = [](const row& r, const char* wanted) {
        return std::string(r.type) == wanted ? std::string("<no orv::exception>")
                                             : "Invalid type, actual type is: " + std::string(r.type) + " (key \"" +
                                                   r.key + "\", expected " + wanted + ")";
    };
    // Asked key by key, and answered from the types one scan learned.
    for (const bool learned : {false, true}) {
        SCOPED_TRACE(learned ? "learned types" : "asked types");
        context_impl connection(server().host(), server().port(), 0, "", m_stop);
        if (learned) {
            connection.learn_key_types();
        }
        for (const auto& r : rows) {
            SCOPED_TRACE(r.key);
            EXPECT_EQ(error_of([&] { connection.get_hash(key(r.key)); }), expected(r, "hash"));
            EXPECT_EQ(error_of([&] { connection.get_set(key(r.key)); }), expected(r, "set"));
            EXPECT_EQ(error_of([&] { connection.get_list(key(r.key)); }), expected(r, "list"));
            EXPECT_EQ(connection.has_value(key(r.key)), std::string(r.type) == "string");
        }

        // A key that does not exist yet is fine for every kind, and holds no value.
        EXPECT_NE(connection.get_hash(key("missing")), nullptr);
        EXPECT_NE(connection.get_set(key("missing")), nullptr);
        EXPECT_NE(connection.get_list(key("missing")), nullptr);
        EXPECT_FALSE(connection.has_value(key("missing")));
        EXPECT_EQ(server().command("EXISTS missing"), "0");
    }
}

TEST_F(redis_test, learned_key_types_open_keys_without_asking_redis_until_forgotten) {
    server().command("HSET old:hash f v");
    server().command("SADD old:set m");
    context_impl connection(server().host(), server().port(), 0, "", m_stop);
    connection.learn_key_types();
    reset_command_counts(server());

    // Existing keys open with their contents, new ones empty; none costs a TYPE.
    EXPECT_EQ(connection.get_hash(key("old:hash"))->get("f"), "v");
    EXPECT_TRUE(connection.get_set(key("old:set"))->is_member("m"));
    auto created = connection.get_hash(key("new:hash"));
    EXPECT_FALSE(created->exists("f"));
    created->set("f", "w");
    connection.get_set(key("new:set"))->add("m");
    EXPECT_EQ(command_counts(server()).count("type"), 0u);

    // A key opened before follows its copy: deleted through the connection, it
    // opens empty and can be written again.
    connection.get_hash(key("old:hash"))->clear();
    EXPECT_FALSE(connection.get_hash(key("old:hash"))->exists("f"));
    connection.get_hash(key("old:hash"))->set("g", "x");
    EXPECT_EQ(server().command("HGET old:hash g"), "x");

    // Once forgotten, keys another client made since are asked for again.
    server().command("SET later v");
    connection.forget_key_types();
    EXPECT_EQ(error_of([&] { connection.get_hash(key("later")); }),
              "Invalid type, actual type is: string (key \"later\", expected hash)");
}

TEST_F(redis_test, values_are_written_and_read_as_strings) {
    const std::string text = "a value with blanks, \"quotes\" and ünïcode";
    ctx().set_value(key("k"), text);
    EXPECT_EQ(server().command("GET k"), text);
    EXPECT_EQ(ctx().get_value(key("k")), text);

    EXPECT_EQ(error_of([&] { ctx().get_value(key("missing")); }), "Reply is not string, actual type: nil");
}

TEST_F(redis_test, error_replies_name_the_command_and_leave_the_connection_usable) {
    server().command("SET k notanumber");

    EXPECT_EQ(error_of([&] { ctx().execute_command_argv({"HSET", "h"}); }),
              "REDIS: Command: HSET, error: ERR wrong number of arguments for 'hset' command");
    EXPECT_EQ(error_of([&] { ctx().execute_command("INCR %s", "k"); }),
              "REDIS: Command: INCR %s, error: ERR value is not an integer or out of range");
    EXPECT_EQ(ctx().get_value(key("k")), "notanumber");
}

TEST_F(redis_test, an_empty_command_fails_instead_of_waiting_for_an_answer) {
    // Redis sends no reply at all to an empty command.
    EXPECT_EQ(error_of([&] { ctx().execute_command_argv({}); }),
              "REDIS: Command: unknown, error: empty command");
    EXPECT_EQ(error_of([&] { ctx().execute_command(" "); }), "REDIS: Command:  , error: empty command");
    EXPECT_EQ(ctx().execute_command_argv({"PING"}).to_string(), "PONG");
}

TEST_F(redis_test, flush_db_empties_only_the_selected_database) {
    context_impl db3(server().host(), server().port(), 3, "", m_stop);
    db3.set_value(key("other"), "x");
    ctx().set_value(key("a"), "1");
    ctx().get_set(key("s"))->add("m");

    EXPECT_EQ(ctx().flush_db().to_string(), "OK");
    EXPECT_EQ(server().command("DBSIZE"), "0");
    EXPECT_EQ(db3.get_value(key("other")), "x");
}

// Records every failed reconnect and keeps the pause short.
class observed_context : public context_impl {
public:
    using context_impl::context_impl;

    // Waits (bounded) until a command has failed to reconnect at least once.
    bool wait_for_failed_connect() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::seconds(20), [&] { return m_failed > 0; });
    }

protected:
    void wait_after_failed_connect() const override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_failed;
        }
        m_condition.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    mutable int m_failed = 0;
};

TEST(redis_context_reconnect, a_command_waits_for_redis_and_is_sent_again) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    observed_context connection(server.host(), server.port(), 0, "", stop);
    connection.set_value(key("before"), "1");

    server.stop();
    auto pending = std::async(std::launch::async, [&] {
        return connection.execute_command_argv({"SET", "k", "after restart"}).to_string();
    });
    ASSERT_TRUE(connection.wait_for_failed_connect());
    server.start();

    EXPECT_EQ(pending.get(), "OK");
    EXPECT_EQ(server.command("GET k"), "after restart");
    EXPECT_EQ(connection.get_value(key("k")), "after restart");
}

TEST(redis_context_reconnect, the_stop_flag_ends_the_wait) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    observed_context connection(server.host(), server.port(), 0, "", stop);

    server.stop();
    auto pending = std::async(std::launch::async, [&] { return error_of([&] { connection.get_value(key("k")); }); });
    ASSERT_TRUE(connection.wait_for_failed_connect());
    stop = true;

    EXPECT_EQ(pending.get(), "Stopped");

    // The connection recovers once Redis is back and the flag is clear.
    server.start();
    stop = false;
    connection.set_value(key("k"), "v");
    EXPECT_EQ(server.command("GET k"), "v");
}

TEST(redis_context_reconnect, a_reconnect_that_cannot_select_the_database_is_not_used) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    observed_context connection(server.host(), server.port(), 7, "", stop);

    // The next reconnect gets through TCP but its SELECT is refused; the command
    // must not run on the new connection, which is still on database 0.
    server.command("ACL SETUSER default -select");
    server.command("CLIENT KILL TYPE normal");
    auto pending = std::async(std::launch::async, [&] {
        return connection.execute_command_argv({"SET", "k", "v"}).to_string();
    });
    ASSERT_TRUE(connection.wait_for_failed_connect());
    server.command("ACL SETUSER default +select");

    EXPECT_EQ(pending.get(), "OK");
    EXPECT_EQ(server.command_in_db(7, "GET k"), "v");
    EXPECT_EQ(server.command("GET k"), "(nil)");
}

// A server that restarted numbers its clients afresh: the reconnect leaves alone
// the client that now has the id of the connection it replaces.
TEST(redis_context_reconnect, a_reconnect_to_a_restarted_server_leaves_the_client_of_the_old_id_alone) {
    orv::test::redis_server server;
    const auto client_id = [](redisContext* c) {
        auto* reply = static_cast<redisReply*>(redisCommand(c, "CLIENT ID"));
        const long long id = reply != nullptr && reply->type == REDIS_REPLY_INTEGER ? reply->integer : -1;
        freeReplyObject(reply);
        return id;
    };
    using raw_connection = std::unique_ptr<redisContext, decltype(&redisFree)>;
    const auto open = [&] { return raw_connection(redisConnect(server.host().c_str(), server.port()), &redisFree); };
    // Ids the new server has not reached by the time it answers.
    for (int i = 0; i < 20; ++i) {
        open();
    }
    std::atomic<bool> stop{false};
    context_impl connection(server.host(), server.port(), 7, "", stop);
    connection.set_value(key("k"), "before");
    const auto probe = open();
    const long long replaced_id = client_id(probe.get()) - 1;

    server.stop_keeping_data();
    server.start();
    raw_connection other(nullptr, &redisFree);
    long long id = 0;
    for (long long tries = 0; id >= 0 && id < replaced_id && tries <= replaced_id; ++tries) {
        other = open();
        id = client_id(other.get());
    }
    ASSERT_EQ(id, replaced_id);
    connection.set_value(key("k"), "after");

    EXPECT_EQ(server.command_in_db(7, "GET k"), "after");
    auto* pong = static_cast<redisReply*>(redisCommand(other.get(), "PING"));
    ASSERT_NE(pong, nullptr) << other->errstr;
    EXPECT_EQ(std::string(pong->str, pong->len), "PONG");
    freeReplyObject(pong);
}

// A server that accepts the connection and never answers (hung, paused, or
// another service on the port) must not hold the connection forever.
TEST(redis_context_silent_server, connecting_gives_up_after_the_reply_time_out) {
    orv::test::silent_listener silent;
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { context_impl c("127.0.0.1", silent.port(), 7, "", stop); }),
              "REDIS: SELECT command failed - null reply (Redis at 127.0.0.1:" +
                  std::to_string(silent.port()) + "): no reply within 3000 ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, constants::redis::reply_timeout);
}

TEST(redis_context_silent_server, the_stop_flag_ends_the_wait_for_a_reply_after_the_grace_of_a_stop) {
    orv::test::silent_listener silent;
    std::atomic<bool> stop{false};
    auto pending = std::async(std::launch::async, [&] {
        return error_of([&] { context_impl c("127.0.0.1", silent.port(), 7, "pw", stop); });
    });
    ASSERT_TRUE(orv::test::wait_until([&] { return silent.accepted() > 0; }, std::chrono::seconds(5)));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop = true;
    EXPECT_EQ(pending.get(), "Stopped");
    const auto waited = std::chrono::steady_clock::now() - stopped_at;
    EXPECT_GE(waited, constants::request_grace_after_stop);
    EXPECT_LT(waited, constants::request_grace_after_stop + std::chrono::milliseconds(400));
}

// A stop writes its last records (the agent's stop event) with the stop flag
// set: a Redis that is busy for a moment still gets them.
TEST(redis_context_stop, a_reply_that_comes_within_the_grace_of_a_stop_is_taken) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    context_impl connection(server.host(), server.port(), 7, "", stop);
    stop = true;
    server.command("CLIENT PAUSE 250 ALL");
    EXPECT_NO_THROW(connection.set_value(key("k"), "written while stopping"));
    EXPECT_EQ(server.command_in_db(7, "GET k"), "written while stopping");

    // The grace is counted once per stop: the waits that follow share what is
    // left of it, so a Redis that stays silent holds the stop up no longer.
    server.command("CLIENT PAUSE 1000 ALL");
    EXPECT_EQ(error_of([&] { connection.set_value(key("k"), "too late"); }), "Stopped");
}

TEST(redis_context_silent_server, a_command_without_reply_is_logged_and_sent_again_on_a_new_connection) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    context_impl connection(server.host(), server.port(), 7, "", stop);
    connection.set_value(key("k"), "before");

    // Redis holds every client's commands, ours included, for longer than the
    // reply time-out; the connection is replaced and the command resent.
    orv::test::syslog_capture syslog;
    server.command("CLIENT PAUSE 4000 ALL");
    connection.set_value(key("k"), "after the pause");

    EXPECT_EQ(server.command_in_db(7, "GET k"), "after the pause");
    EXPECT_THAT(syslog.lines(LOG_ERR),
                ::testing::ElementsAre("REDIS: Command: SET got no reply (Redis at 127.0.0.1:" +
                                       std::to_string(server.port()) +
                                       "): no reply within 3000 ms; reconnecting"));
}

// A batch's writes: one pipelined round trip at its end, in order; reads through
// the handles and commands of the connection see them before.
TEST_F(redis_test, the_writes_of_a_batch_go_out_together_at_its_end) {
    auto hash = ctx().get_hash(key("h"));
    auto set = ctx().get_set(key("s"));
    reset_command_counts(server());
    const auto flushes = ctx().pipeline_flushes();

    ctx().begin_batch();
    EXPECT_TRUE(hash->set("f", "1"));
    EXPECT_FALSE(hash->set("f", "2"));
    hash->set("g", "x");
    hash->del("g");
    EXPECT_EQ(set->add("a"), 1);
    EXPECT_EQ(set->add("a"), 0);
    EXPECT_EQ(set->add("b"), 1);
    EXPECT_EQ(set->rem("b"), 1);
    EXPECT_EQ(hash->get("f"), "2");
    EXPECT_EQ(server().command("HGET h f"), "(nil)");  // nothing sent yet
    EXPECT_EQ(command_counts(server()).count("hset"), 0u);
    ctx().end_batch();

    EXPECT_EQ(ctx().pipeline_flushes(), flushes + 1);
    EXPECT_EQ(server().command("HGETALL h"), "f\n2");
    EXPECT_EQ(server().command("SMEMBERS s"), "a");
    // Successive writes of a command to one key go out as one command.
    const auto counts = command_counts(server());
    EXPECT_EQ(counts.at("hset"), 1);
    EXPECT_EQ(counts.at("hdel"), 1);
    EXPECT_EQ(counts.at("sadd"), 1);
    EXPECT_EQ(counts.at("srem"), 1);
}

// A record's fields go out as one HSET and a load's new ids as one SADD, also
// when writes of other keys come between; every key still sees its writes in
// order, and the values reach Redis as they were written.
TEST_F(redis_test, the_writes_of_one_key_in_a_batch_join_into_one_command_and_keep_their_order) {
    auto ids = ctx().get_set(key("ids"));
    std::vector<std::unique_ptr<hash>> records;
    for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5"}) {
        records.push_back(ctx().get_hash(key(name)));
    }
    auto changed = ctx().get_hash(key("changed"));
    reset_command_counts(server());

    ctx().begin_batch();
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i]->set("name", "a b\r\n" + std::to_string(i));
        records[i]->set("empty", "");
        records[i]->set("name", "r" + std::to_string(i));  // the later value stands
        ids->add("r" + std::to_string(i));
    }
    // Each write of this key undoes the one before: out of order they would not.
    changed->set("f", "1");
    changed->del("f");
    changed->set("f", "2");
    ids->rem("r5");
    ids->add("r5");
    changed->clear();
    changed->set("g", "3");
    // More keys written in turn than writes held back: some go out early.
    for (int round = 0; round < 3; ++round) {
        for (auto& record : records) {
            record->set("round" + std::to_string(round), std::to_string(round));
        }
    }
    ctx().end_batch();

    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string name = "r" + std::to_string(i);
        EXPECT_EQ(server().command("HGET %s name", name.c_str()), name);
        EXPECT_EQ(server().command("HGET %s empty", name.c_str()), "");
        EXPECT_EQ(server().command("HLEN %s", name.c_str()), "5");
        EXPECT_EQ(server().command("HGET %s round2", name.c_str()), "2");
    }
    EXPECT_EQ(server().command("SCARD ids"), "6");
    EXPECT_EQ(server().command("HGETALL changed"), "g\n3");
    const auto counts = command_counts(server());
    // One SADD of the six ids, one SREM of r5, one SADD of r5 again.
    EXPECT_EQ(counts.at("sadd"), 2);
    EXPECT_EQ(counts.at("srem"), 1);
    // At most one HSET per record and pass over the records (39 one by one),
    // and the three of "changed", which its other writes part.
    EXPECT_LE(counts.at("hset"), 6 + 3 * 6 + 3);
}

TEST_F(redis_test, a_command_inside_a_batch_is_sent_after_the_writes_queued_before_it) {
    auto hash = ctx().get_hash(key("h"));
    ctx().begin_batch();
    hash->set("f", "1");
    ctx().set_value(key("k"), "v");
    EXPECT_EQ(ctx().get_value(key("k")), "v");
    EXPECT_EQ(server().command("HGET h f"), "1");
    hash->set("f", "2");
    ctx().end_batch();
    EXPECT_EQ(server().command("HGET h f"), "2");
}

TEST_F(redis_test, a_refused_write_of_a_batch_is_reported_at_its_end_and_its_key_reloaded) {
    auto refused = ctx().get_hash(key("h"));
    auto other = ctx().get_hash(key("o"));
    server().command("SET h text");  // behind the connection's back

    ctx().begin_batch();
    refused->set("f", "1");
    other->set("f", "1");
    EXPECT_THAT(error_of([&] { ctx().end_batch(); }), StartsWith("REDIS: Command: HSET, error: WRONGTYPE"));

    EXPECT_EQ(server().command("HGET o f"), "1");
    EXPECT_EQ(error_of([&] { ctx().get_hash(key("h")); }),
              "Invalid type, actual type is: string (key \"h\", expected hash)");
}

// A Redis that refuses writes (no replicas, out of memory) stores none of the
// writes sent together, from whichever call sent them; the copies show Redis's
// state again and the listener hears each outcome.
TEST_F(redis_test, a_refused_send_stores_none_of_its_writes_and_is_heard) {
    struct refusal {
        const char* name;
        std::vector<std::string> refuse;
        std::vector<std::string> allow;
        const char* error;
    };
    const std::vector<refusal> refusals{
        {"no replicas", {"CONFIG SET min-replicas-to-write 1"}, {"CONFIG SET min-replicas-to-write 0"}, "NOREPLICAS"},
        {"out of memory",
         {"CONFIG SET maxmemory-policy noeviction", "CONFIG SET maxmemory 1"},
         {"CONFIG SET maxmemory 0"},
         "OOM"},
    };
    enum class sent_by { end_of_batch, command, full_pipeline };
    for (const auto& how : refusals) {
        for (const auto by : {sent_by::end_of_batch, sent_by::command, sent_by::full_pipeline}) {
            SCOPED_TRACE(std::string(how.name) + " " + std::to_string(static_cast<int>(by)));
            server().flushall();
            using outcome = redis::context::flush_outcome;
            std::vector<outcome> heard;
            ctx().set_flush_listener([&](outcome sent) { heard.push_back(sent); });
            auto hash = ctx().get_hash(key("h"));
            auto set = ctx().get_set(key("s"));
            hash->set("f", "before");
            set->add("a");
            heard.clear();

            for (const auto& command : how.refuse) {
                server().command(command.c_str());
            }
            ctx().begin_batch();
            hash->set("f", "refused");
            set->add("b");
            // Allowed alone even out of memory: it goes with the others.
            set->rem("a");
            ctx().set_value(key("k"), "refused");
            std::string error;
            if (by == sent_by::command) {
                error = error_of([&] { ctx().get_value(key("other")); });
            } else if (by == sent_by::full_pipeline) {
                error = error_of([&] {
                    for (std::size_t i = 0; i < constants::redis::pipeline_commands; ++i) {
                        hash->set("g", std::to_string(i));
                    }
                });
            }
            const std::string at_end = error_of([&] { ctx().end_batch(); });
            if (by == sent_by::end_of_batch) {
                error = at_end;
            } else {
                EXPECT_EQ(at_end, "<no orv::exception>");
            }
            for (const auto& command : how.allow) {
                server().command(command.c_str());
            }

            EXPECT_THAT(error, StartsWith("REDIS: Command: "));
            EXPECT_THAT(error, HasSubstr(how.error));
            EXPECT_EQ(heard, std::vector<outcome>{outcome::refused});
            EXPECT_EQ(server().command("HGETALL h"), "f\nbefore");
            EXPECT_EQ(server().command("SMEMBERS s"), "a");
            EXPECT_EQ(server().command("EXISTS k"), "0");
            // The copies show what Redis holds, to the handles kept as to new ones.
            EXPECT_EQ(hash->get("f"), "before");
            EXPECT_FALSE(set->is_member("b"));
            EXPECT_TRUE(set->is_member("a"));
            EXPECT_EQ(ctx().get_hash(key("h"))->get("f"), "before");
            EXPECT_FALSE(ctx().get_set(key("s"))->is_member("b"));
            EXPECT_TRUE(ctx().get_set(key("s"))->is_member("a"));

            ctx().begin_batch();
            hash->set("f", "stored");
            ctx().end_batch();
            EXPECT_EQ(heard, (std::vector<outcome>{outcome::refused, outcome::stored}));
            EXPECT_EQ(server().command("HGET h f"), "stored");
            ctx().set_flush_listener({});
        }
    }
}

// A connection given up after a reply time-out may still carry writes that
// Redis has not run: it is closed on the server's side before anything is sent
// again, so none of them can land after the writes that follow.
TEST(redis_context_reconnect, a_connection_given_up_is_closed_on_the_server_before_its_writes_are_sent_again) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    observed_context connection(server.host(), server.port(), 0, "", stop);
    auto hash = connection.get_hash(key("h"));

    connection.begin_batch();
    for (int i = 0; i < 2000; ++i) {
        hash->set("f" + std::to_string(i % 50), std::string(512, 'a') + std::to_string(i));
    }
    // Longer than the reply time-out: the batch's connection is given up meanwhile.
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(constants::redis::reply_timeout) +
                       std::chrono::milliseconds(700);
    reset_command_counts(server);
    server.command(("CLIENT PAUSE " + std::to_string(pause.count()) + " ALL").c_str());
    connection.end_batch();
    hash->set("f0", "last");

    EXPECT_EQ(command_counts(server).count("client|kill"), 1u);
    const std::string clients = server.command("CLIENT LIST TYPE normal");
    std::size_t connections = 0;
    for (std::size_t at = clients.find("id="); at != std::string::npos; at = clients.find("\nid=", at + 1)) {
        ++connections;
    }
    EXPECT_EQ(connections, 2u) << clients;  // ours and the test's
    EXPECT_EQ(server.command("HGET h f0"), "last");
    EXPECT_EQ(server.command("HGET h f49"), std::string(512, 'a') + "1999");
}

// Writes without a reply when the connection was lost are sent again, in order,
// once Redis is back: nothing is lost and the last write of a field wins.
TEST(redis_context_reconnect, a_batch_sends_its_unacknowledged_writes_again_after_a_lost_connection) {
    enum class fault { connection_killed, server_restarted, killed_after_an_early_send };
    for (const auto how : {fault::connection_killed, fault::server_restarted, fault::killed_after_an_early_send}) {
        SCOPED_TRACE(static_cast<int>(how));
        orv::test::redis_server server;
        std::atomic<bool> stop{false};
        observed_context connection(server.host(), server.port(), 0, "", stop);
        auto hash = connection.get_hash(key("h"));
        auto set = connection.get_set(key("s"));

        connection.begin_batch();
        const int writes = how == fault::killed_after_an_early_send
                               ? static_cast<int>(constants::redis::pipeline_commands) + 100
                               : 500;
        for (int i = 0; i < writes; ++i) {
            hash->set("f" + std::to_string(i % 7), std::to_string(i));
            if (i % 5 == 0) {
                hash->del("f" + std::to_string((i + 3) % 7));
            }
            set->add("m" + std::to_string(i % 11));
            if (i % 3 == 0) {
                set->rem("m" + std::to_string((i + 1) % 11));
            }
        }
        std::map<std::string, std::string> expected_fields;
        hash->for_each_element([&](const std::string& f, const std::string& v) {
            expected_fields[f] = v;
            return true;
        });
        std::set<std::string> expected_members;
        set->for_each_member([&](const std::string& m) {
            expected_members.insert(m);
            return true;
        });

        std::future<void> pending;
        if (how == fault::server_restarted) {
            server.stop();
            pending = std::async(std::launch::async, [&] { connection.end_batch(); });
            ASSERT_TRUE(connection.wait_for_failed_connect());
            server.start();
        } else {
            server.command("CLIENT KILL TYPE normal");
            pending = std::async(std::launch::async, [&] { connection.end_batch(); });
        }
        pending.get();

        std::map<std::string, std::string> fields;
        const std::string all = server.command("HGETALL h");
        std::istringstream lines(all);
        for (std::string f, v; std::getline(lines, f) && std::getline(lines, v);) {
            fields[f] = v;
        }
        EXPECT_EQ(fields, expected_fields);
        std::set<std::string> members;
        std::istringstream member_lines(server.command("SMEMBERS s"));
        for (std::string m; std::getline(member_lines, m);) {
            members.insert(m);
        }
        EXPECT_EQ(members, expected_members);
    }
}

TEST(redis_context_reconnect, the_pause_after_a_failed_reconnect_ends_with_the_stop_flag) {
    orv::test::redis_server server;
    std::atomic<bool> stop{false};
    context_impl connection(server.host(), server.port(), 0, "", stop);
    server.stop();
    auto pending = std::async(std::launch::async, [&] { return error_of([&] { connection.get_value(key("k")); }); });
    // Well inside the first one-second pause after the refused reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop = true;
    EXPECT_EQ(pending.get(), "Stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(500));
}

} // namespace
} // namespace orv::redis::test
