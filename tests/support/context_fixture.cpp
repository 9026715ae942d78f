/*
 * Builds each test's connection stack on the one shared server. SetUp empties the server and its
 * statistics, opens a fresh queue database, then reconnect builds the connection and the accessor
 * over it. The recording accessor and its recorder are added on first use, over that same
 * connection and database. Teardown and reconnect release every accessor and the recorder before
 * the connection, since they hold references into it.
 */
#include "support/context_fixture.h"

namespace orv::test {

void create_small_site(context::objects_creator& creator) {
    creator.create_company("c1");
    creator.create_project("p1", "c1");
    creator.create_location("l1", "p1");
    creator.create_sublocation("s1", "l1");
}

redis_server& context_fixture::redis() { return shared_redis_server(); }

void context_fixture::SetUp() {
    redis().flushall();
    // Zeroing the statistics here makes command_calls and count_commands see only what this test
    // runs.
    redis().command("CONFIG RESETSTAT");
    m_queues_db = std::make_unique<sqlite::synchronized_database>(
        sqlite::open_queues_database(m_dir.file("queues.db")));
    reconnect();
}

void context_fixture::TearDown() {
    m_recording_accessor.reset();
    m_recorder.reset();
    m_accessor.reset();
    m_redis_context.reset();
    m_queues_db.reset();
}

void context_fixture::reconnect() {
    // The recording pair refers to the connection about to be replaced, so it is dropped too and
    // rebuilt on the next recording_context() call.
    m_recording_accessor.reset();
    m_recorder.reset();
    m_accessor.reset();
    m_redis_context.reset();
    m_redis_context = std::make_unique<redis::context_impl>(redis().host(), redis().port(), 0u,
                                                           redis().password(), m_should_stop);
    m_accessor = std::make_unique<context::accessor_impl>(*m_redis_context, *m_queues_db);
}

context::accessor_impl& context_fixture::recording_context() {
    if (!m_recording_accessor) {
        m_recorder = std::make_unique<recording_redis_context>(*m_redis_context);
        m_recording_accessor = std::make_unique<context::accessor_impl>(*m_recorder, *m_queues_db);
    }
    return *m_recording_accessor;
}

recording_redis_context& context_fixture::recorder() {
    recording_context();
    return *m_recorder;
}

} // namespace orv::test
