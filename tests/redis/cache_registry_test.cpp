#include "redis/cache_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::redis::test {
namespace {

std::string registry_key(int i) { return "nodes:" + std::to_string(i * 7919) + ":parameters:bat"; }

// Many keys, through several growths of the table: every copy stays where the
// handles found it, and each key finds its own copy and state again.
TEST(cache_registry, copies_keep_their_place_and_state_as_the_registry_grows) {
    hash_cache_map registry;
    std::vector<hash_copy*> opened;
    const int keys = 5000;
    for (int i = 0; i < keys; ++i) {
        const std::string key = registry_key(i);
        EXPECT_FALSE(registry.knows(key));
        EXPECT_EQ(registry.held(key), nullptr);
        opened.push_back(registry.open(key, [i](hash_contents& loaded) { loaded.set("v", std::to_string(i)); }));
    }
    for (int i = 0; i < keys; ++i) {
        const std::string key = registry_key(i);
        ASSERT_EQ(registry.held(key), opened[i]) << key;
        EXPECT_EQ(opened[i]->contents.find("v"), std::to_string(i));
        // Held: opened again without loading.
        EXPECT_EQ(registry.open(key, [](hash_contents&) { ADD_FAILURE() << "loaded again"; }), opened[i]);
    }

    registry.reload_later(registry_key(3));
    EXPECT_TRUE(registry.knows(registry_key(3)));
    EXPECT_TRUE(opened[3]->in_doubt);
    EXPECT_EQ(registry.held(registry_key(3)), nullptr);
    // Reloaded into the same copy, which the handles open on it see.
    EXPECT_EQ(registry.open(registry_key(3), [](hash_contents& loaded) { loaded.set("v", "again"); }), opened[3]);
    EXPECT_FALSE(opened[3]->in_doubt);
    EXPECT_EQ(opened[3]->contents.find("v"), "again");
    // A handle open on a copy in doubt loads it again in place; a failed load leaves it in doubt.
    registry.reload_later(registry_key(6));
    EXPECT_THROW(hash_cache_map::reload(*opened[6], [](hash_contents&) { throw std::runtime_error("no reply"); }),
                 std::runtime_error);
    EXPECT_TRUE(opened[6]->in_doubt);
    EXPECT_EQ(opened[6]->contents.find("v"), "6");
    hash_cache_map::reload(*opened[6], [](hash_contents& loaded) { loaded.set("w", "new"); });
    EXPECT_EQ(registry.held(registry_key(6)), opened[6]);
    EXPECT_EQ(opened[6]->contents.find("v"), std::nullopt);
    EXPECT_EQ(opened[6]->contents.find("w"), "new");

    registry.reload_later(registry_key(5));
    registry.empty_all();
    EXPECT_TRUE(opened[keys - 1]->contents.empty());
    // Nothing is in doubt in an empty database.
    EXPECT_EQ(registry.held(registry_key(5)), opened[5]);
    // A failed load leaves the registry as it was.
    EXPECT_THROW(registry.open("failed", [](hash_contents&) { throw std::runtime_error("no reply"); }),
                 std::runtime_error);
    EXPECT_FALSE(registry.knows("failed"));
    // Keys differ by their bytes, the empty key and bytes past a NUL included.
    const std::string with_nul("a\0b", 3);
    const auto empty_key = registry.open("", [](hash_contents& loaded) { loaded.set("k", "empty"); });
    const auto nul_key = registry.open(with_nul, [](hash_contents& loaded) { loaded.set("k", "nul"); });
    EXPECT_NE(empty_key, nul_key);
    EXPECT_EQ(registry.held(std::string("a\0c", 3)), nullptr);
    EXPECT_EQ(registry.held(with_nul)->contents.find("k"), "nul");
    EXPECT_EQ(registry.held("")->contents.find("k"), "empty");
}

// A member asked for again is answered from the last lookup only while the
// members stay as they were: each change in turn makes it asked anew.
TEST(set_contents, a_member_asked_again_is_answered_as_the_members_are_now) {
    set_contents members;
    const std::string node = "0123456789AB";
    EXPECT_FALSE(members.contains(node));
    members.insert(node);
    EXPECT_TRUE(members.contains(node));
    EXPECT_TRUE(members.contains(node));
    members.insert("other");
    EXPECT_TRUE(members.contains(node));
    members.erase(node);
    EXPECT_FALSE(members.contains(node));
    members.insert(node);
    EXPECT_TRUE(members.contains(node));
    members.clear();
    EXPECT_FALSE(members.contains(node));

    set_contents other;
    other.insert(node);
    EXPECT_TRUE(other.contains(node));
    members.swap(other);
    EXPECT_FALSE(other.contains(node));
    EXPECT_TRUE(members.contains(node));
    // Through growths of the table the answers stay right.
    for (int i = 0; i < 1000; ++i) {
        members.insert("member-" + std::to_string(i));
        ASSERT_TRUE(members.contains(node));
        ASSERT_FALSE(members.contains("member-" + std::to_string(i + 1)));
    }
}

} // namespace
} // namespace orv::redis::test
