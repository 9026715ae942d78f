/*
 * Tests the typed wrappers over one field "f" of the hash "rec" by comparing what each wrapper
 * reads and writes with the raw text held in Redis. Reading a field that was never written creates
 * it empty. The bool and int wrappers parse strictly and fall back to false or 0. The optional
 * wrappers mark a present value with one trailing blank. The timestamp wrappers store seconds and
 * milliseconds first. remembered_field converts its text once, and converts again only when its
 * hash changed or its copy is in doubt.
 */
#include "redis/wrappers/wrappers.h"

#include "redis/hash_impl.h"
#include "redis_test_fixture.h"

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <climits>
#include <memory>
#include <vector>

namespace orv::redis::test {
namespace {

using utils::timestamp;

// A record hash "rec" and wrappers bound to its field "f".
class wrappers_test : public redis_test {
protected:
    void SetUp() override {
        // Flushes Redis and opens the connection; the hash handle below needs ctx(), so this must
        // run first.
        redis_test::SetUp();
        m_hash = ctx().get_hash(key("rec"));
    }

    // A new wrapper on each call; the typed tests wrap one in their own wrapper type.
    string_wrapper field() { return string_wrapper::from_hash(*m_hash, "f"); }
    // The text in Redis, "(nil)" when the field does not exist.
    std::string stored() { return server().command("HGET rec f"); }
    // Writes through the same handle the wrappers use, not through the raw server connection.
    void store(const std::string& text) { m_hash->set("f", text); }

    std::unique_ptr<hash> m_hash;
};

TEST_F(wrappers_test, string_wrapper_reads_and_writes_its_field) {
    auto w = field();
    w.set("some text");
    EXPECT_EQ(stored(), "some text");
    EXPECT_EQ(w.get(), "some text");
    // The hash handle sees the same text the wrapper wrote.
    EXPECT_EQ(m_hash->get("f"), "some text");
    w.set("other");
    EXPECT_EQ(stored(), "other");
}

TEST_F(wrappers_test, reading_a_field_never_written_creates_it_empty) {
    EXPECT_EQ(stored(), "(nil)");
    EXPECT_EQ(field().get(), "");
    // The read left an empty field behind in Redis.
    EXPECT_EQ(server().command("HEXISTS rec f"), "1");
    EXPECT_EQ(stored(), "");

    EXPECT_EQ(string_wrapper::from_hash(*m_hash, "g").get(), "");
    EXPECT_EQ(server().command("HEXISTS rec g"), "1");
}

TEST_F(wrappers_test, bool_wrapper) {
    bool_wrapper w(field());
    EXPECT_FALSE(w.get());
    EXPECT_EQ(stored(), "");  // the read created the field

    w.set(true);
    EXPECT_EQ(stored(), "true");
    EXPECT_TRUE(w.get());
    w.set(false);
    EXPECT_EQ(stored(), "false");
    EXPECT_FALSE(w.get());

    // Only the exact text "true" reads as true; other cases, digits, spaces and other words all
    // read as false.
    for (const char* text : {"True", "TRUE", "1", "true ", " true", "yes"}) {
        store(text);
        EXPECT_FALSE(w.get()) << '"' << text << '"';
    }
}

TEST_F(wrappers_test, int_wrapper_stores_decimal_text) {
    int_wrapper w(field());
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "0"}, {7, "7"}, {-42, "-42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto& [value, text] : cases) {
        w.set(value);
        EXPECT_EQ(stored(), text);
        EXPECT_EQ(w.get(), value);
    }
}

// Only an optional sign followed by digits is accepted, and the number must fit in an int.
// "2147483648" is INT_MAX + 1, so it reads as 0, as do spaces, a decimal point and a doubled sign.
TEST_F(wrappers_test, int_wrapper_reads_malformed_text_as_zero) {
    int_wrapper w(field());
    const std::vector<std::pair<std::string, int>> cases = {
        {"12", 12},   {"+7", 7},     {"-7", -7},          {"007", 7},          {"", 0},
        {"x", 0},     {" 1", 0},     {"1 ", 0},           {"1x", 0},           {"1.5", 0},
        {"+", 0},     {"-", 0},      {"+-1", 0},          {"-+1", 0},          {"--1", 0},
        {"2147483648", 0}, {"-2147483649", 0}, {"99999999999999999999", 0}};
    for (const auto& [text, value] : cases) {
        store(text);
        EXPECT_EQ(w.get(), value) << '"' << text << '"';
    }
}

TEST_F(wrappers_test, optional_string_wrapper_marks_a_value_with_a_trailing_blank) {
    optional_string_wrapper w(field());
    EXPECT_EQ(w.get(), boost::none);

    const std::vector<std::pair<boost::optional<std::string>, std::string>> cases = {
        {boost::none, ""}, {std::string(), " "}, {std::string("abc"), "abc "}, {std::string(" x "), " x  "}};
    for (const auto& [value, text] : cases) {
        w.set(value);
        EXPECT_EQ(stored(), text);
        EXPECT_EQ(w.get(), value);
    }

    // Whatever the last character is, it is dropped.
    store("abc");
    // "abc" loses its "c", giving "ab".
    EXPECT_EQ(w.get(), std::string("ab"));
}

TEST_F(wrappers_test, optional_int_wrapper) {
    optional_int_wrapper w(field());
    EXPECT_EQ(w.get(), boost::none);
    EXPECT_EQ(stored(), "");

    const std::vector<std::pair<boost::optional<int>, std::string>> cases = {
        {boost::none, ""}, {0, "0 "}, {12, "12 "}, {-3, "-3 "}, {INT_MIN, "-2147483648 "}};
    for (const auto& [value, text] : cases) {
        w.set(value);
        EXPECT_EQ(stored(), text);
        EXPECT_EQ(w.get(), value);
    }

    // "12" loses its last character and reads as 1. " " leaves empty text and "1 2 " leaves "1 2",
    // and neither is a number, so both read as none. "2147483648 " is out of range and also reads
    // as none.
    const std::vector<std::pair<std::string, boost::optional<int>>> reads = {
        {"12 ", 12}, {"12", 1}, {"x ", boost::none}, {" ", boost::none}, {"1 2 ", boost::none},
        {"2147483648 ", boost::none}};
    for (const auto& [text, value] : reads) {
        store(text);
        EXPECT_EQ(w.get(), value) << '"' << text << '"';
    }
}

TEST_F(wrappers_test, timestamp_wrapper_stores_the_serialized_form) {
    timestamp_wrapper w(field());
    w.set(timestamp::from_milliseconds(1700000000123));
    EXPECT_EQ(stored(), "1700000000 123 (UTC: 2023-11-14T22:13:20.123Z GMT offset: 0 DST: 0)");

    // The values cross the 999/1000/1001 millisecond boundaries, so the split into seconds and
    // milliseconds must round trip exactly.
    for (const std::int64_t ms : {0LL, 1LL, 999LL, 1000LL, 1001LL, 1700000000000LL, 1700000000999LL, 4102444800007LL}) {
        w.set(timestamp::from_milliseconds(ms));
        EXPECT_EQ(w.get().milliseconds_since_epoch(), ms);
    }
}

TEST_F(wrappers_test, timestamp_wrapper_reads_what_it_can) {
    timestamp_wrapper w(field());
    EXPECT_EQ(w.get().milliseconds_since_epoch(), 0);  // never written: the epoch
    // Only the first two numbers are read: "5 7" gives 5 * 1000 + 7 = 5007. An unreadable
    // millisecond part counts as 0, and unreadable seconds make the whole value 0.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"0 0 (UTC: 1970-1-1T0:0:0.0Z GMT offset: 0 DST: 0)", 0},
        {"0 0 garbage", 0},
        {"5 7", 5007},
        {"5", 5000},
        {"5 x", 5000},
        {"x 7", 0},
        {"", 0},
    };
    for (const auto& [text, ms] : cases) {
        store(text);
        EXPECT_EQ(w.get().milliseconds_since_epoch(), ms) << '"' << text << '"';
    }
}

TEST_F(wrappers_test, optional_timestamp_wrapper) {
    optional_timestamp_wrapper w(field());
    EXPECT_FALSE(w.get().has_value());

    w.set(timestamp::from_milliseconds(1700000000123));
    EXPECT_EQ(stored(), "1700000000 123 (UTC: 2023-11-14T22:13:20.123Z GMT offset: 0 DST: 0) ");
    ASSERT_TRUE(w.get().has_value());
    EXPECT_EQ(w.get()->milliseconds_since_epoch(), 1700000000123);

    w.set(boost::none);
    EXPECT_EQ(stored(), "");
    EXPECT_FALSE(w.get().has_value());

    // A lone blank marks a present value whose text is empty, and that empty text reads as the
    // epoch.
    store(" ");
    ASSERT_TRUE(w.get().has_value());
    EXPECT_EQ(w.get()->milliseconds_since_epoch(), 0);
}


// A remembered field converts its text once and answers again until the
// fields of its hash change, through any handle of the key; a copy in doubt
// is read again, and a handle that cannot tell (no copy) reads every time.
int conversions = 0;
// Counts every conversion, so the test can tell a remembered answer from a new reading.
std::string converted(const std::string& text) {
    ++conversions;
    return "<" + text + ">";
}

TEST_F(wrappers_test, remembered_field_converts_again_only_after_its_hash_changed) {
    // The counter is global, so it is reset at the start of this test.
    conversions = 0;
    remembered_field<std::string> w(*m_hash, "f", &converted);
    // Each read calls get() twice; the count must not grow on the second call, which shows the
    // answer was remembered.
    const auto read = [&](const char* expected, int conversions_by_then) {
        EXPECT_EQ(w.get(), expected);
        EXPECT_EQ(w.get(), expected);
        EXPECT_EQ(conversions, conversions_by_then);
    };
    // Never written: the read creates the field empty and keeps its answer.
    read("<>", 1);
    EXPECT_EQ(server().command("HEXISTS rec f"), "1");
    store("a");
    read("<a>", 2);
    // Another field of the hash, through another handle of the key.
    ctx().get_hash(key("rec"))->set("other", "x");
    // Field "f" itself is unchanged, but the hash changed, so the value is converted again.
    read("<a>", 3);
    ctx().get_hash(key("rec"))->del("f");
    read("<>", 4);
    // A failed write leaves the copy in doubt: Redis is read again.
    server().command("HSET rec f from-redis");
    // With no replica attached, this setting makes Redis refuse writes.
    server().command("CONFIG SET min-replicas-to-write 1");
    // Inside the batch the set is held back until end_batch(), which is where the refusal shows.
    ctx().begin_batch();
    m_hash->set("f", "refused");
    EXPECT_THROW(ctx().end_batch(), orv::exception);
    // Writes are accepted again before the read, so the only effect left is the copy in doubt.
    server().command("CONFIG SET min-replicas-to-write 0");
    // The value comes from Redis ("from-redis"), not from the refused write.
    read("<from-redis>", 5);

    hash_impl uncached("rec", ctx());
    remembered_field<std::string> each_time(uncached, "f", &converted);
    EXPECT_EQ(each_time.get(), "<from-redis>");
    server().command("HSET rec f behind-the-copy");
    EXPECT_EQ(each_time.get(), "<behind-the-copy>");
    // Five conversions from the remembered field, plus one for each of the two uncached reads.
    EXPECT_EQ(conversions, 7);
}

} // namespace
} // namespace orv::redis::test
