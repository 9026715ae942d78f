/*
 * Tests hash_contents, a block of field/value pairs kept in name order and read back through
 * find() and through first() and after(). Names and values of any length and byte are stored and
 * read back as written. set() reports whether the field was new, and erase() reports whether it
 * was there. A name or value read from the block can be written back into it. A long random run
 * compares the block with a std::map at each checkpoint, and then checks moving and clearing.
 */
#include "redis/hash_contents.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace orv::redis::test {
namespace {

// Everything the block holds, read back in order through first()/after().
std::map<std::string, std::string> read_all(const hash_contents& contents) {
    std::map<std::string, std::string> fields;
    std::string previous;
    // after() takes the name just read and gives the next greater one, so the loop ends when it
    // finds nothing past the last name.
    for (auto next = contents.first(); next; next = contents.after(next->first)) {
        // Copied into an owning string, so `previous` still holds this name after `next` is
        // replaced on the next pass.
        const std::string field(next->first);
        // The check is strict, so a duplicate name fails it as well as a name out of order.
        EXPECT_TRUE(fields.empty() || previous < field) << "out of order: " << previous << " then " << field;
        fields.emplace(field, std::string(next->second));
        previous = field;
    }
    return fields;
}

TEST(hash_contents, fields_of_every_length_and_byte_read_back_as_written) {
    // The length is given, so the zero byte inside is kept and does not end the literal.
    const std::string high_bytes("\x80\xff\x00z", 4);
    const std::map<std::string, std::string> written = {
        {"", "empty name"},
        {"empty value", ""},
        {"a", std::string(127, 'x')},     // the longest length of one byte
        {"b", std::string(128, 'y')},     // two bytes
        {"c", std::string(20000, 'z')},   // three bytes
        {std::string(300, 'n'), "long name"},
        {high_bytes, high_bytes},         // sorted after every ASCII name, as std::string sorts
        {"mac_address", "A00000000001"},
    };
    hash_contents contents;
    for (const auto& [field, value] : written) {
        // Every name in `written` is distinct, so each set must report a new field.
        EXPECT_TRUE(contents.set(field, value)) << field;
    }
    EXPECT_EQ(read_all(contents), written);
    for (const auto& [field, value] : written) {
        ASSERT_TRUE(contents.find(field)) << field;
        EXPECT_EQ(*contents.find(field), value);
    }
    EXPECT_FALSE(contents.find("absent"));
    EXPECT_FALSE(contents.find("mac"));           // a prefix of a name is not the name
    EXPECT_FALSE(contents.find("mac_address_"));  // nor is a longer one
}

TEST(hash_contents, set_tells_new_fields_and_erase_tells_present_ones) {
    hash_contents contents;
    EXPECT_TRUE(contents.empty());
    EXPECT_TRUE(contents.set("b", "1"));
    EXPECT_FALSE(contents.set("b", "1"));     // the same value
    EXPECT_FALSE(contents.set("b", "22"));    // longer
    EXPECT_FALSE(contents.set("b", ""));      // shorter
    EXPECT_TRUE(contents.set("a", "first"));  // before every other field
    EXPECT_TRUE(contents.set("c", "last"));   // after
    // The last value written to "b" was empty, and an empty value still counts as present.
    EXPECT_EQ(read_all(contents), (std::map<std::string, std::string>{{"a", "first"}, {"b", ""}, {"c", "last"}}));
    // "bb" starts with an existing name, but erase matches only a whole name.
    EXPECT_FALSE(contents.erase("bb"));
    EXPECT_TRUE(contents.erase("b"));
    EXPECT_FALSE(contents.erase("b"));
    EXPECT_EQ(contents.after("a")->first, "c");
    EXPECT_EQ(contents.after("b")->first, "c");  // after an absent name
    EXPECT_FALSE(contents.after("c"));
    EXPECT_TRUE(contents.erase("a"));
    EXPECT_TRUE(contents.erase("c"));
    EXPECT_TRUE(contents.empty());
    // Once every field is erased, the block reports zero bytes in use.
    EXPECT_EQ(contents.bytes(), 0u);
    EXPECT_FALSE(contents.first());
    // An emptied block takes new fields again.
    EXPECT_TRUE(contents.set("again", "1"));
    EXPECT_EQ(*contents.find("again"), "1");
}

TEST(hash_contents, a_value_or_name_read_from_the_block_can_be_written_back_into_it) {
    hash_contents contents;
    contents.set("long", std::string(1000, 'v'));
    contents.set("short", "s");
    // Both grow the block, which may move it away from the views.
    EXPECT_TRUE(contents.set("copy", *contents.find("long")));
    EXPECT_EQ(*contents.find("copy"), std::string(1000, 'v'));
    // The first name is "copy"; the longer value moves the block.
    EXPECT_FALSE(contents.set(contents.first()->first, std::string(5000, 'w')));
    // The other fields keep their values after the block is moved.
    EXPECT_EQ(*contents.find("copy"), std::string(5000, 'w'));
    EXPECT_EQ(*contents.find("long"), std::string(1000, 'v'));
    EXPECT_EQ(*contents.find("short"), "s");
}

TEST(hash_contents, random_writes_keep_it_equal_to_a_map) {
    // A fixed seed makes a failing run repeat step for step.
    std::mt19937 random(20261213);
    std::map<std::string, std::string> model;
    hash_contents contents;
    // Returns a number from 0 to n - 1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 20000; ++step) {
        // Only 60 names, so most writes and erases hit a field that already exists.
        const std::string field = "f" + std::to_string(pick(60));
        // About one step in four is an erase, and erase must agree with whether the map held the
        // field.
        if (pick(4) == 0) {
            EXPECT_EQ(contents.erase(field), model.erase(field) == 1);
        } else {
            // About one value in three is up to 299 bytes long and the rest up to 11, so lengths
            // fall on both sides of 128.
            const std::string value(static_cast<std::size_t>(pick(3) == 0 ? pick(300) : pick(12)),
                                    static_cast<char>('a' + pick(26)));
            // Read before the write below, because model[field] inserts the name.
            const bool created = model.count(field) == 0;
            model[field] = value;
            EXPECT_EQ(contents.set(field, value), created);
        }
        // The check runs at steps 0, 1000, ... 19000, which is 20 full comparisons.
        if (step % 1000 == 0) {
            ASSERT_EQ(read_all(contents), model) << "after step " << step;
        }
    }
    EXPECT_EQ(read_all(contents), model);
    // The moved-to block must hold every field the source held.
    hash_contents moved(std::move(contents));
    EXPECT_EQ(read_all(moved), model);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

} // namespace
} // namespace orv::redis::test
