#include "utils/timestamp.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/time.h>

namespace orv::utils {
namespace {

std::tm utc_tm(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

// Floor division, so that times before the epoch still split into a whole
// second and 0..999 milliseconds.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The calendar date of a day counted from 1970-01-01 (proleptic Gregorian, as
// gmtime_r has it), without the C library's time-zone machinery.
struct civil_date {
    std::int64_t year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

civil_date civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

template <typename Number>
void append_number(std::string& text, Number number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}

// Years the C library formats the same way (a tm_year that fits an int); other
// times keep going through gmtime_r.
constexpr std::int64_t fast_seconds_limit = 60'000'000'000'000; // some 1.9 million years

// Appends to_string()'s text: written for every heartbeat, so built by hand.
void append_readable(std::string& text, std::int64_t seconds, unsigned ms) {
    if (seconds <= -fast_seconds_limit || seconds >= fast_seconds_limit) {
        const std::tm tm = utc_tm(static_cast<std::time_t>(seconds));
        char buffer[128];
        const int length = std::snprintf(buffer, sizeof(buffer),
                                         "UTC: %d-%d-%dT%d:%d:%d.%uZ GMT offset: %ld DST: %d", tm.tm_year + 1900,
                                         tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                                         static_cast<long>(tm.tm_gmtoff), tm.tm_isdst);
        text.append(buffer, static_cast<std::size_t>(length));
        return;
    }
    const std::int64_t days = floor_div(seconds, 86400);
    const auto second_of_day = static_cast<unsigned>(seconds - days * 86400);
    const civil_date date = civil_from_days(days);
    text.append("UTC: ");
    append_number(text, date.year);
    text.push_back('-');
    append_number(text, date.month);
    text.push_back('-');
    append_number(text, date.day);
    text.push_back('T');
    append_number(text, second_of_day / 3600);
    text.push_back(':');
    append_number(text, second_of_day / 60 % 60);
    text.push_back(':');
    append_number(text, second_of_day % 60);
    text.push_back('.');
    append_number(text, ms);
    text.append("Z GMT offset: 0 DST: 0");
}

} // namespace

timestamp::timestamp(std::time_t seconds, unsigned int ms)
    : m_time_point(milliseconds(static_cast<std::int64_t>(seconds) * 1000 + ms)) {}

timestamp timestamp::from_milliseconds(std::int64_t ms) {
    return timestamp(time_point(milliseconds(ms)));
}

timestamp timestamp::current_time() {
    // Seconds and milliseconds come from one reading of the clock: taking the
    // seconds from a separate time() call could pair a second with the
    // milliseconds of the next one and make time run backwards.
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return timestamp(static_cast<std::time_t>(tv.tv_sec), static_cast<unsigned int>(tv.tv_usec / 1000));
}

std::time_t timestamp::get_ts() const {
    return static_cast<std::time_t>(floor_div(milliseconds_since_epoch(), 1000));
}

unsigned int timestamp::get_ms() const {
    // The remainder itself: the whole seconds times 1000 overflow near the
    // smallest time a stored text can give.
    const auto remainder = milliseconds_since_epoch() % 1000;
    return static_cast<unsigned int>(remainder < 0 ? remainder + 1000 : remainder);
}

std::string timestamp::to_json_string() const {
    const std::tm tm = utc_tm(get_ts());
    char buffer[64];
    const auto length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S.", &tm);
    char ms[8];
    std::snprintf(ms, sizeof(ms), "%03u", get_ms());
    return std::string(buffer, length) + ms + "Z";
}

std::string timestamp::to_string() const {
    std::string text;
    text.reserve(64);
    append_readable(text, get_ts(), get_ms());
    return text;
}

// Written for every heartbeat: formatted without streams.
std::string timestamp::serialize() const {
    std::string text;
    text.reserve(80);
    append_number(text, static_cast<long long>(get_ts()));
    text.push_back(' ');
    append_number(text, get_ms());
    text.append(" (");
    append_readable(text, get_ts(), get_ms());
    text.push_back(')');
    return text;
}

timestamp timestamp::deserialize(const std::string& text) {
    // Read as a stream would read two integers (blanks skipped, an optional sign,
    // decimal digits), without a stream's cost: every record read parses one.
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    const auto read_number = [&position, end](long long& number) {
        while (position != end && std::isspace(static_cast<unsigned char>(*position))) {
            ++position;
        }
        if (position != end && *position == '+') {
            ++position;
            if (position == end || *position == '-') {
                return false;
            }
        }
        const auto [stop, error] = std::from_chars(position, end, number);
        if (error != std::errc()) {
            return false;
        }
        position = stop;
        return true;
    };
    long long seconds = 0;
    long long ms = 0;
    if (!read_number(seconds)) {
        seconds = 0;
    } else if (!read_number(ms)) {
        ms = 0;
    }
    // Seconds × 1000 plus the remainder as read, whatever its size ("0 1000000"
    // is 1,000,000 ms). A stored text whose value does not fit in milliseconds
    // is as unreadable as one that holds no number.
    // Summed wider than milliseconds: the seconds of the earliest times, which
    // serialize() writes with a positive remainder, overflow alone.
    const __int128 total = static_cast<__int128>(seconds) * 1000 + ms;
    const bool fits = total >= std::numeric_limits<std::int64_t>::min() &&
                      total <= std::numeric_limits<std::int64_t>::max();
    return from_milliseconds(fits ? static_cast<std::int64_t>(total) : 0);
}

boost::optional<timestamp> timestamp::try_parse(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char separator = 0;
    float seconds = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%f", &year, &month, &day, &separator, &hour,
                    &minute, &seconds) != 7) {
        return boost::none;
    }
    // Fields beyond a calendar's (a year past 9999, a minute of 75, seconds of
    // 1e30 or "nan") are no time: timegm would carry them over, out of the
    // range of milliseconds or of int.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || !(seconds >= 0 && seconds < 61)) {
        return boost::none;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const double whole = std::floor(static_cast<double>(seconds));
    tm.tm_sec = static_cast<int>(whole);
    const auto ms = static_cast<std::int64_t>(std::lround((static_cast<double>(seconds) - whole) * 1000));
    return from_milliseconds(static_cast<std::int64_t>(::timegm(&tm)) * 1000 + ms);
}

} // namespace orv::utils
