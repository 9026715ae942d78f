// The cached hash and set handles handed out by the connection.
#include "redis/cached_hash_impl.h"
#include "redis/cached_set_impl.h"
#include "redis/lazy_handles.h"

#include "redis_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv::redis::test {
namespace {

using counts = std::map<std::string, long>;

// Collects every field/value pair in the order for_each_element yields them. The callback always
// returns true, so the whole copy is walked, and the tests compare this vector to literals to
// check that order.
std::vector<std::pair<std::string, std::string>> elements_of(const hash& h) {
    std::vector<std::pair<std::string, std::string>> out;
    h.for_each_element([&](const std::string& f, const std::string& v) {
        out.emplace_back(f, v);
        return true;
    });
    return out;
}

// Collects the members in the order for_each_member yields them. Returning true from each call
// walks the whole copy.
std::vector<std::string> members_of(const set& s) {
    std::vector<std::string> out;
    s.for_each_member([&](const std::string& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

using elements = std::vector<std::pair<std::string, std::string>>;
using members = std::vector<std::string>;

TEST_F(redis_test, cached_hash_loads_the_key_once_and_answers_reads_from_memory) {
    // The fields "10" and "2" test byte order against number order: '1' sorts before '2', so "10"
    // comes first even though ten is greater than two. Both sort before the letters.
    server().command("HSET h b 2 a 1 c 3 10 x 2 y");
    auto h = ctx().get_hash(key("h"));

    // The load happened in get_hash above, so resetting here means every count below comes from
    // reads alone.
    reset_command_counts(server());
    EXPECT_TRUE(h->exists("a"));
    EXPECT_FALSE(h->exists("z"));
    EXPECT_EQ(h->get("c"), "3");
    EXPECT_THROW(h->get("z"), std::out_of_range);
    // An absent field is a miss, not an error: try_get returns false with an empty string, while
    // get on the same field throws.
    EXPECT_EQ(h->try_get("a"), std::make_pair(true, std::string("1")));
    EXPECT_EQ(h->try_get("z"), std::make_pair(false, std::string()));
    // Ascending byte order, not the order Redis keeps.
    EXPECT_EQ(elements_of(*h), (elements{{"10", "x"}, {"2", "y"}, {"a", "1"}, {"b", "2"}, {"c", "3"}}));
    int calls = 0;
    // ++calls gives 1 and then 2, and 2 < 2 is false. So the walk stops after the second element,
    // and for_each_element returns false to report the early stop.
    EXPECT_FALSE(h->for_each_element([&](const std::string&, const std::string&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    // An empty map means no command reached the server after the reset. Every read above came from
    // the handle's copy.
    EXPECT_EQ(command_counts(server()), counts{});
}

TEST_F(redis_test, cached_hash_loads_a_hash_larger_than_one_scan_batch) {
    fill_hash(server(), "big", 1000);
    reset_command_counts(server());
    // The reset comes before get_hash so that the load itself is counted. More than one HSCAN
    // shows that the load follows the cursor over several batches.
    auto h = ctx().get_hash(key("big"));

    EXPECT_GT(command_counts(server()).at("hscan"), 1);
    std::map<std::string, int> seen;
    h->for_each_element([&](const std::string& f, const std::string& v) {
        ++seen[f];
        // Each value must be "v" followed by the field name without its first character.
        EXPECT_EQ("v" + f.substr(1), v);
        return true;
    });
    ASSERT_EQ(seen.size(), 1000u);
    // Checking that every field was seen exactly once shows that entries a scan repeats across
    // batches are not stored twice.
    for (const auto& [field, times] : seen) {
        ASSERT_EQ(times, 1) << field;
    }
}

TEST_F(redis_test, two_handles_of_a_key_share_writes_without_reading_redis) {
    auto first = ctx().get_hash(key("h"));
    auto second = ctx().get_hash(key("h"));

    reset_command_counts(server());
    // set returns true for a new field and false when it overwrites one, as on the next write
    // through the other handle.
    EXPECT_TRUE(first->set("f", "1"));
    EXPECT_EQ(second->get("f"), "1");
    EXPECT_FALSE(second->set("f", "2"));
    EXPECT_EQ(first->get("f"), "2");
    // Deleting an absent field still sends an HDEL, which the counts below include.
    second->del("g");
    // No HGET or HSCAN appears: each handle read the other's write from the shared copy.
    EXPECT_EQ(command_counts(server()), (counts{{"hset", 2}, {"hdel", 1}}));
    EXPECT_EQ(server().command("HGET h f"), "2");

    // A later handle reuses the copy: nothing reaches Redis, not even a type check.
    reset_command_counts(server());
    auto third = ctx().get_hash(key("h"));
    EXPECT_EQ(third->get("f"), "2");
    EXPECT_EQ(command_counts(server()), counts{});
}

TEST_F(redis_test, the_copy_is_kept_for_the_life_of_the_connection) {
    ctx().get_hash(key("h"))->set("f", "1");
    // Written by another client: invisible through this connection's copy.
    server().command("HSET h g 2");

    auto h = ctx().get_hash(key("h"));
    EXPECT_FALSE(h->exists("g"));
    // A new connection loads the key afresh.
    context_impl other(server().host(), server().port(), 0, "", m_stop);
    EXPECT_EQ(other.get_hash(key("h"))->get("g"), "2");
}

TEST_F(redis_test, clear_through_the_only_handle_leaves_an_empty_copy) {
    auto h = ctx().get_hash(key("h"));
    h->set("f", "1");
    h->clear();

    // clear deletes the key in Redis as well as emptying the copy.
    EXPECT_EQ(server().command("EXISTS h"), "0");
    // get on an emptied copy fails with its own message, not the out_of_range of a missing field.
    EXPECT_EQ(error_of([&] { h->get("f"); }), "Hash is empty");
    EXPECT_EQ(h->try_get("f"), std::make_pair(false, std::string()));
    EXPECT_FALSE(h->exists("f"));
    bool called = false;
    // An empty walk never calls the callback, so nothing can stop it early, and for_each_element
    // returns true.
    EXPECT_TRUE(h->for_each_element([&](const std::string&, const std::string&) { return called = true; }));
    EXPECT_FALSE(called);

    // The connection knows the key is empty: a new handle reads nothing from
    // Redis and so does not see what another client wrote meanwhile.
    server().command("HSET h g 2");
    reset_command_counts(server());
    auto fresh = ctx().get_hash(key("h"));
    EXPECT_EQ(command_counts(server()), counts{});
    EXPECT_TRUE(elements_of(*fresh).empty());
}

TEST_F(redis_test, clear_empties_the_copy_for_every_attached_handle) {
    auto first = ctx().get_hash(key("h"));
    auto second = ctx().get_hash(key("h"));
    first->set("f", "1");

    first->clear();
    EXPECT_FALSE(second->exists("f"));
    EXPECT_TRUE(elements_of(*second).empty());

    // The emptied copy is kept: a later handle shares it without reading Redis.
    server().command("HSET h g 2");
    auto third = ctx().get_hash(key("h"));
    EXPECT_FALSE(third->exists("g"));

    // Writing again through the cleared handle joins the shared copy.
    first->set("k", "3");
    EXPECT_EQ(third->get("k"), "3");
    EXPECT_EQ(second->get("k"), "3");
    EXPECT_EQ(elements_of(*first), (elements{{"k", "3"}}));
}

// read(): the cached copy's value by a view of the name, through the lazy
// handle too (whose key is built once, on first use); nothing for an absent
// field or an emptied hash.
TEST_F(redis_test, read_answers_a_field_from_the_copy_and_leaves_the_value_alone_when_absent) {
    server().command("HSET h a 1 long-field-name a-value-longer-than-a-short-string");
    int keys_built = 0;
    // The lazy handle is given a callable that builds its key; keys_built counts how often that
    // callable runs.
    const lazy_hash lazy(ctx(), [&keys_built] {
        ++keys_built;
        return key("h");
    });
    auto h = ctx().get_hash(key("h"));
    // Constructing the lazy handle and opening another handle to the same key build no key yet.
    EXPECT_EQ(keys_built, 0);

    reset_command_counts(server());
    // Both handles go through the same base-class pointer, so read is checked on the cached handle
    // and on the lazy one alike.
    for (const hash* handle : {static_cast<const hash*>(h.get()), static_cast<const hash*>(&lazy)}) {
        std::string value = "untouched";
        EXPECT_FALSE(handle->read("b", value));
        EXPECT_EQ(value, "untouched");
        EXPECT_TRUE(handle->read("a", value));
        EXPECT_EQ(value, "1");
        EXPECT_TRUE(handle->read("long-field-name", value));
        EXPECT_EQ(value, "a-value-longer-than-a-short-string");
    }
    // Three reads through the lazy handle built its key once, and no command was sent for either
    // handle.
    EXPECT_EQ(keys_built, 1);
    EXPECT_EQ(command_counts(server()), counts{});

    // Deleting both fields empties the copy, so read misses and leaves value as it was.
    h->del("a");
    h->del("long-field-name");
    std::string value = "untouched";
    EXPECT_FALSE(h->read("a", value));
    EXPECT_EQ(value, "untouched");
}

TEST_F(redis_test, deleting_the_last_field_empties_the_copy_until_the_next_write) {
    server().command("HSET h a 1");
    auto h = ctx().get_hash(key("h"));

    h->del("a");
    EXPECT_EQ(server().command("EXISTS h"), "0");
    EXPECT_EQ(error_of([&] { h->get("a"); }), "Hash is empty");

    server().command("HSET h stale x");  // another client; not loaded by the write below
    reset_command_counts(server());
    EXPECT_TRUE(h->set("b", "2"));
    // A single HSET and no scan: writing to an emptied copy does not reload the key, so the field
    // "stale" never enters it.
    EXPECT_EQ(command_counts(server()), (counts{{"hset", 1}}));
    EXPECT_EQ(elements_of(*h), (elements{{"b", "2"}}));
    EXPECT_FALSE(h->exists("a"));
}

// A failed write leaves Redis in doubt: the copy is checked and loaded again
// before its next read, by the handles already open (which may be kept for
// the life of the connection) as by a new one.
TEST_F(redis_test, a_failed_write_makes_every_handle_of_the_key_read_redis_again) {
    auto h = ctx().get_hash(key("k"));
    // Both handles share one copy before the key is replaced behind the connection's back by a
    // string.
    auto kept = ctx().get_hash(key("k"));
    h->set("f", "1");
    server().command("DEL k");
    server().command("SET k text");

    EXPECT_EQ(error_of([&] { h->set("g", "2"); }),
              "REDIS: Command: HSET, error: WRONGTYPE Operation against a key holding the wrong kind of value");
    // Neither handle trusts the copy after the failed write. Each read runs a type check and
    // reports the string.
    for (const hash* handle : {h.get(), kept.get()}) {
        EXPECT_EQ(error_of([&] { handle->exists("f"); }),
                  "Invalid type, actual type is: string (key \"k\", expected hash)");
    }
    EXPECT_EQ(error_of([&] { ctx().get_hash(key("k")); }),
              "Invalid type, actual type is: string (key \"k\", expected hash)");

    auto s = ctx().get_set(key("s"));
    auto kept_set = ctx().get_set(key("s"));
    server().command("SET s text");
    // A refused SADD has the same effect on set handles: the kept handle and a new one both report
    // the type.
    EXPECT_THROW(s->add("m"), orv::exception);
    EXPECT_EQ(error_of([&] { kept_set->is_member("m"); }),
              "Invalid type, actual type is: string (key \"s\", expected set)");
    EXPECT_EQ(error_of([&] { ctx().get_set(key("s")); }),
              "Invalid type, actual type is: string (key \"s\", expected set)");

    // Redis holds a hash again: the first read loads it for every handle.
    server().command("DEL k");
    server().command("HSET k other 1");
    reset_command_counts(server());
    // The first read through any handle after the key is a hash again pays for the reload.
    EXPECT_EQ(kept->get("other"), "1");
    EXPECT_FALSE(kept->exists("f"));
    EXPECT_EQ(elements_of(*h), (elements{{"other", "1"}}));
    EXPECT_EQ(elements_of(*ctx().get_hash(key("k"))), (elements{{"other", "1"}}));
    // One TYPE and one HSCAN in total: the later handle, the other kept handle and a new one all
    // share the reloaded copy.
    EXPECT_EQ(command_counts(server()), (counts{{"type", 1}, {"hscan", 1}}));
    server().command("DEL s");
    server().command("SADD s stored");
    EXPECT_EQ(members_of(*kept_set), (members{"stored"}));
    EXPECT_TRUE(s->is_member("stored"));
}

TEST_F(redis_test, flushing_the_database_through_the_connection_empties_every_copy) {
    auto h = ctx().get_hash(key("h"));
    h->set("f", "1");
    ctx().get_set(key("s"))->add("m");

    // flush_db goes through this connection, so every copy it holds becomes empty along with the
    // database.
    ctx().flush_db();
    EXPECT_FALSE(h->exists("f"));
    reset_command_counts(server());
    EXPECT_FALSE(ctx().get_set(key("s"))->is_member("m"));
    EXPECT_TRUE(elements_of(*ctx().get_hash(key("h"))).empty());
    // No command at all: after the flush the connection knows each key is empty without asking
    // Redis.
    EXPECT_EQ(command_counts(server()), counts{});
}

TEST_F(redis_test, a_callback_may_write_to_the_hash_it_iterates) {
    server().command("HSET h a 1 b 2 c 3");
    auto h = ctx().get_hash(key("h"));

    std::vector<std::string> visited;
    EXPECT_TRUE(h->for_each_element([&](const std::string& field, const std::string&) {
        visited.push_back(field);
        // Each visited field is deleted, so once the walk ends the key no longer exists in Redis.
        h->del(field);
        if (field == "a") {
            h->set("bb", "new");  // after the current field: visited too
        }
        return true;
    }));
    // "bb" sorts between "b" and "c", so the walk reaches it after "b".
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "bb", "c"}));
    EXPECT_EQ(server().command("EXISTS h"), "0");
}

TEST_F(redis_test, a_callback_may_write_to_the_set_it_walks) {
    server().command("SADD s a b c d");
    auto walked = ctx().get_set(key("s"));
    // Writes through this second handle change the shared copy that the first handle is walking.
    auto other = ctx().get_set(key("s"));

    std::vector<std::string> visited;
    EXPECT_TRUE(walked->for_each_member([&](const std::string& member) {
        visited.push_back(member);
        if (member == "a") {
            walked->rem("a");
            other->add("bb");  // after the current member: visited
            other->add("0");   // before it: not
            walked->rem("c");  // still ahead: skipped
        }
        return true;
    }));
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "bb", "d"}));
    // Redis holds "0" even though the walk skipped it, and holds neither "a" nor "c".
    EXPECT_EQ(server().command("SORT s ALPHA"), "0\nb\nbb\nd");
}

TEST_F(redis_test, cached_set_membership_order_and_sharing) {
    server().command("SADD s b a 10 2");
    auto first = ctx().get_set(key("s"));
    auto second = ctx().get_set(key("s"));

    reset_command_counts(server());
    EXPECT_TRUE(first->is_member("a"));
    EXPECT_FALSE(first->is_member("z"));
    EXPECT_EQ(members_of(*first), (members{"10", "2", "a", "b"}));
    // add returns how many members it added: 1 for a new member, 0 for one already present.
    EXPECT_EQ(first->add("c"), 1);
    EXPECT_EQ(first->add("c"), 0);
    EXPECT_TRUE(second->is_member("c"));
    EXPECT_EQ(second->rem("a"), 1);
    EXPECT_EQ(second->rem("a"), 0);
    EXPECT_FALSE(first->is_member("a"));
    // Both the no-op add and the no-op remove still reach Redis, which gives two of each.
    EXPECT_EQ(command_counts(server()), (counts{{"sadd", 2}, {"srem", 2}}));
    EXPECT_EQ(server().command("SORT s ALPHA"), "10\n2\nb\nc");
}

TEST_F(redis_test, cached_set_copy_is_emptied_by_clear_and_by_removing_the_last_member) {
    auto first = ctx().get_set(key("s"));
    auto second = ctx().get_set(key("s"));
    first->add("m");

    first->clear();
    EXPECT_EQ(server().command("EXISTS s"), "0");
    EXPECT_FALSE(first->is_member("m"));
    EXPECT_FALSE(second->is_member("m"));
    EXPECT_TRUE(members_of(*second).empty());

    first->add("x");
    EXPECT_TRUE(second->is_member("x"));
    // Removing the only member through one handle empties the copy for both and deletes the key in
    // Redis.
    EXPECT_EQ(second->rem("x"), 1);
    EXPECT_TRUE(members_of(*first).empty());
    EXPECT_EQ(server().command("EXISTS s"), "0");

    EXPECT_EQ(second->add("y"), 1);
    EXPECT_EQ(members_of(*second), (members{"y"}));
    EXPECT_EQ(server().command("SMEMBERS s"), "y");
}

TEST_F(redis_test, cached_set_loads_a_set_larger_than_one_scan_batch) {
    fill_set(server(), "big", 1000);
    reset_command_counts(server());
    auto s = ctx().get_set(key("big"));

    EXPECT_GT(command_counts(server()).at("sscan"), 1);
    const auto all = members_of(*s);
    EXPECT_EQ(all.size(), 1000u);
    // Sorted with no equal neighbours shows that the 1000 members come out in byte order, each
    // once.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_TRUE(s->is_member("m1000"));
}

// What opening handles costs: a type check and a scan for the first handle of a
// key on the connection, nothing for later ones, also when the key is empty.
TEST_F(redis_test, command_cost_of_cached_handles) {
    server().command("HSET h a 1 b 2 c 3");
    server().command("SADD s a b c");

    // Each step pairs a label for SCOPED_TRACE with an action and the exact commands it may send.
    struct step {
        const char* what;
        std::function<void()> run;
        counts expected;
    };
    // The handles live outside the lambdas so that a handle opened in one step is still there for
    // later steps.
    std::unique_ptr<hash> h1, h2, empty1, empty2;
    std::unique_ptr<set> s1, s2;
    const std::vector<step> steps = {
        {"first hash handle", [&] { h1 = ctx().get_hash(key("h")); }, {{"type", 1}, {"hscan", 1}}},
        {"second hash handle", [&] { h2 = ctx().get_hash(key("h")); }, {}},
        {"hash reads", [&] {
             h2->get("a");
             h1->exists("b");
             elements_of(*h1);
         }, {}},
        {"hash write", [&] { h1->set("d", "4"); }, {{"hset", 1}}},
        // Redis answers "none": there is nothing to scan.
        {"first handle of a missing key", [&] { empty1 = ctx().get_hash(key("none")); }, {{"type", 1}}},
        {"second handle of a missing key", [&] { empty2 = ctx().get_hash(key("none")); }, {}},
        {"write to the missing key", [&] { empty2->set("f", "1"); }, {{"hset", 1}}},
        {"third handle of that key", [&] { empty1 = ctx().get_hash(key("none")); }, {}},
        {"first set handle", [&] { s1 = ctx().get_set(key("s")); }, {{"type", 1}, {"sscan", 1}}},
        {"second set handle", [&] { s2 = ctx().get_set(key("s")); }, {}},
        {"set write", [&] { s2->add("d"); }, {{"sadd", 1}}},
        {"list handle", [&] { ctx().get_list(key("l")); }, {{"type", 1}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Resetting before each step means the counts compared are that step's alone.
        reset_command_counts(server());
        s.run();
        EXPECT_EQ(command_counts(server()), s.expected);
    }
}

} // namespace
} // namespace orv::redis::test
