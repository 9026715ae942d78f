#include "events/watched_anchors.h"

#include "rule_context_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {
namespace {

// Anchors a1, a2, a3; a walk whose keep fails once, on a2, leaves a2 and a3
// for the next walk.
class watched_anchors_test : public rule_context_fixture {
protected:
    void SetUp() override {
        rule_context_fixture::SetUp();
        make_site();
        for (const char* uid : {"a1", "a2", "a3"}) {
            add_anchor(uid, "ANCHOR", "");
        }
    }

    // Walks at `seconds`; keep writes down the uid and keeps it when `kept`.
    std::vector<std::string> walk(double seconds, bool kept, const std::string& fail_on = "") {
        std::vector<std::string> walked;
        const auto keep = [&](const std::string& uid) {
            walked.push_back(uid);
            if (uid == fail_on) {
                throw std::runtime_error("judging " + uid + " failed");
            }
            return kept;
        };
        if (fail_on.empty()) {
            m_watched.for_each(context(), at(seconds), keep);
        } else {
            EXPECT_THROW(m_watched.for_each(context(), at(seconds), keep), std::runtime_error);
        }
        return walked;
    }

    events::watched_anchors m_watched;
};

using uids = std::vector<std::string>;

TEST_F(watched_anchors_test, a_failure_in_the_first_walk_leaves_the_rest_for_the_next_walk) {
    EXPECT_EQ(walk(1, false, "a2"), (uids{"a1", "a2"}));
    EXPECT_EQ(walk(2, false), (uids{"a2", "a3"}));
    // All forgotten now.
    EXPECT_EQ(walk(3, false), uids{});
}

TEST_F(watched_anchors_test, a_failure_in_a_later_walk_leaves_the_rest_for_the_next_walk) {
    EXPECT_EQ(walk(1, true), (uids{"a1", "a2", "a3"}));
    EXPECT_EQ(walk(2, false, "a2"), (uids{"a1", "a2"}));
    EXPECT_EQ(walk(3, false), (uids{"a2", "a3"}));
    EXPECT_EQ(walk(4, false), uids{});
}

} // namespace
} // namespace orv::test
