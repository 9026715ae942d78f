/*
 * Tests a millisecond timestamp: building it from milliseconds since the epoch or from seconds and
 * a remainder, the zero-padded ISO 8601 JSON text, and the unpadded readable and serialized forms.
 * The readable form is compared with what gmtime_r and snprintf produce over calendar edges and a
 * sweep of days. deserialize and try_parse are checked for what they accept, their field ranges,
 * and overflow, which leaves deserialize at zero and try_parse with no value. Arithmetic and
 * ordering close the file.
 */
#include "utils/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

using orv::utils::timestamp;

namespace {

struct json_case {
    std::int64_t ms;
    const char* text;
};

TEST(timestamp, json_text_is_iso8601_utc_with_padded_milliseconds) {
    const json_case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1704164645006, "2024-01-02T03:04:05.006Z"},
        {1614834367891, "2021-03-04T05:06:07.891Z"},
        {1704067199999, "2023-12-31T23:59:59.999Z"},
        {1709164800050, "2024-02-29T00:00:00.050Z"},
        // Before the epoch the milliseconds still count forward from the whole second.
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timestamp::from_milliseconds(c.ms).to_json_string(), c.text) << c.ms;
    }
}

TEST(timestamp, seconds_and_milliseconds_build_the_value) {
    // Seconds and a remainder in milliseconds: 1704164645 * 1000 + 6 = 1704164645006.
    const timestamp t(1704164645, 6);
    EXPECT_EQ(t.milliseconds_since_epoch(), 1704164645006);
    EXPECT_EQ(t.get_ts(), 1704164645);
    EXPECT_EQ(t.get_ms(), 6u);
}

TEST(timestamp, readable_and_serialized_forms_are_unpadded) {
    const timestamp t(1704164645, 6);
    // No field is padded: 6 ms shows as ".6" and 120 ms as ".120". The offset and DST fields are
    // 0, as the time is in UTC.
    EXPECT_EQ(t.to_string(), "UTC: 2024-1-2T3:4:5.6Z GMT offset: 0 DST: 0");
    EXPECT_EQ(t.serialize(), "1704164645 6 (UTC: 2024-1-2T3:4:5.6Z GMT offset: 0 DST: 0)");
    EXPECT_EQ(timestamp(1700000000, 120).serialize(),
              "1700000000 120 (UTC: 2023-11-14T22:13:20.120Z GMT offset: 0 DST: 0)");
}

// The readable form as the C library writes it (gmtime_r and printf), which
// to_string() builds by hand.
std::string readable_by_libc(std::int64_t ms) {
    // Splits the time as from_milliseconds does, so the remainder printed is get_ms() and gmtime_r
    // gets only the whole seconds.
    const timestamp t = timestamp::from_milliseconds(ms);
    const std::time_t seconds = t.get_ts();
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[128];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets, which the hand-built form
    // must reproduce.
    std::snprintf(buffer, sizeof(buffer), "UTC: %d-%d-%dT%d:%d:%d.%uZ GMT offset: %ld DST: %d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.get_ms(),
                  static_cast<long>(tm.tm_gmtoff), tm.tm_isdst);
    return buffer;
}

TEST(timestamp, readable_form_matches_the_c_library_across_calendar_edges) {
    const std::int64_t day = 86400000;
    // The cases cover the day before the epoch and its last millisecond, 2000-02-29 and the end of
    // that day (a year divisible by 400 is a leap year), and the end of 2100-02-28 and the next
    // millisecond, which falls on March 1 since 2100 is not a leap year. They also cover the turn
    // from year 9999 to 10000, years 1 and -1, and very large values of either sign.
    const std::int64_t cases[] = {
        0, -1, -day, -day - 1, 951782400000 /* 2000-02-29 */, 951868799999, 4107542399999 /* 2100-02-28 end */,
        4107542400000, 1709164800050, 1704067199999, 253402300799999 /* 9999-12-31 end */, 253402300800000,
        -62135596800000 /* year 1 */, -62135596800001, -62198755200000 /* year -1 */, -210866803200000,
        59999999999999999, -59999999999999999,
    };
    for (const std::int64_t ms : cases) {
        EXPECT_EQ(timestamp::from_milliseconds(ms).to_string(), readable_by_libc(ms)) << ms;
    }
    // Every day of four centuries around the epoch, at a varying time of day.
    for (std::int64_t ms = -200 * 365 * day; ms < 200 * 366 * day; ms += day + 3600007) {
        ASSERT_EQ(timestamp::from_milliseconds(ms).to_string(), readable_by_libc(ms)) << ms;
    }
}

TEST(timestamp, deserialize_reads_two_leading_numbers_and_defaults_to_zero) {
    const timestamp t(1704164645, 6);
    // serialize puts the two numbers first, so its output reads back to the same value.
    EXPECT_EQ(timestamp::deserialize(t.serialize()), t);

    const struct {
        const char* text;
        std::int64_t ms;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 12000},
        {"12 x", 12000},
        {"5 7 anything after", 5007},
        {"  5\t7", 5007},
        {"1614834367 891 (ignored)", 1614834367891},
        // The remainder is added as read, whatever its size or sign.
        {"0 1000000", 1000000},
        {"1 1500", 2500},
        {"10 -250", 9750},
        {"+3 +4", 3004},
        {"+-3", 0},
        {"3 +-4", 3000},
        {"-", 0},
        {"3 99999999999999999999", 3000},
        {"99999999999999999999 4", 0},
        // Seconds that overflow in milliseconds count as unreadable, and so does
        // a remainder that overflows the sum.
        {"9999999999999999 0", 0},
        {"-9999999999999999 5", 0},
        {"9223372036854775 807", 9223372036854775807},
        {"9223372036854775 808", 0},
        {"0 9223372036854775807", 9223372036854775807},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timestamp::deserialize(c.text).milliseconds_since_epoch(), c.ms) << c.text;
    }
}

// Found by fuzzing: the milliseconds of the earliest times overflowed (undefined
// behaviour), and their serialized form did not read back.
TEST(timestamp, every_time_reads_back_from_its_serialized_form) {
    for (const std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-9223372036854775807},
                                  std::int64_t{-1}, std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        const timestamp t = timestamp::from_milliseconds(ms);
        // The remainder stays in 0..999 even at the int64 extremes, where the milliseconds are
        // split into floored seconds and a non-negative rest.
        EXPECT_LT(t.get_ms(), 1000u) << ms;
        EXPECT_EQ(timestamp::deserialize(t.serialize()), t) << ms;
    }
    // -9223372036854775807 ms floors to -9223372036854776 s, and -9223372036854775807 -
    // (-9223372036854776000) = 193 ms.
    EXPECT_EQ(timestamp::deserialize("0 -9223372036854775807").get_ms(), 193u);
}

TEST(timestamp, try_parse_reads_date_and_time_as_utc) {
    const struct {
        const char* text;
        std::int64_t ms;
    } cases[] = {
        {"2021-03-04T05:06:07.891Z", 1614834367891},
        {"2021-03-04 05:06:07.891", 1614834367891},
        {"2021-03-04T05:06:07Z", 1614834367000},
        {"2021-03-04T05:06:07.5", 1614834367500},
        {"2024-01-02T03:04:05.006+02:00", 1704164645006},
        {"1970-01-01T00:00:00.000Z", 0},
    };
    for (const auto& c : cases) {
        const auto parsed = timestamp::try_parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->milliseconds_since_epoch(), c.ms) << c.text;
    }
}

// Found by fuzzing: a year of millions overflowed the milliseconds (undefined
// behaviour); other fields beyond their range were carried over by timegm.
TEST(timestamp, try_parse_of_a_field_beyond_its_range_has_no_value) {
    for (const char* text : {"1555555552126-01-05T08:00:00.000Z", "10000-01-01T00:00:00Z", "-1-01-01T00:00:00Z",
                             "2021-13-04T05:06:07Z", "2021-00-04T05:06:07Z", "2021-03-32T05:06:07Z",
                             "2021-03-04T24:06:07Z", "2021-03-04T05:60:07Z", "2021-03-04T05:06:61Z",
                             "2021-03-04T05:06:1e30Z", "2021-03-04T05:06:nanZ", "2021-03-04T05:06:-1Z"}) {
        EXPECT_FALSE(timestamp::try_parse(text)) << text;
    }
    // Second 60 is accepted and carried into the next second: the end of 9999, 253402300799999,
    // plus 1000 ms gives 253402300800999.
    const auto last = timestamp::try_parse("9999-12-31T23:59:60.999Z");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->milliseconds_since_epoch(), 253402300800999);
}

TEST(timestamp, try_parse_without_all_seven_fields_has_no_value) {
    // Each input lacks the date, the time, or readable seconds, so it cannot fill every field.
    for (const char* text : {"", "garbage", "2021-03-04", "2021-03-04T05:06", "2021-03-04T05:06:xx",
                             "T05:06:07.891Z"}) {
        EXPECT_FALSE(timestamp::try_parse(text)) << text;
    }
}

TEST(timestamp, arithmetic_and_ordering_in_milliseconds) {
    const timestamp a = timestamp::from_milliseconds(10'000);
    // Adding two seconds as a chrono duration adds 2000 ms, and subtracting two timestamps gives
    // the difference in milliseconds.
    const timestamp b = a + std::chrono::seconds(2);
    EXPECT_EQ(b.milliseconds_since_epoch(), 12'000);
    EXPECT_EQ(b - a, std::chrono::milliseconds(2'000));
    EXPECT_EQ((b - std::chrono::milliseconds(1)).milliseconds_since_epoch(), 11'999);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
}

} // namespace
