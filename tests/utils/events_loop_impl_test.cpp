/*
 * Tests how events_loop_impl serves its registered items over successive poll passes, and how
 * timer_impl registers with a loop. Non-blocking pipes stand in for descriptors that a test can
 * make readable at will. Each test registers callbacks that append names to m_calls, makes some
 * pipes ready, and runs start() until a callback calls stop(). It then compares the order of calls
 * with what one pass and the next should serve. A pipe stays readable until drained, so a callback
 * that never drains is called again on every later pass, which several tests use to count passes.
 */
#include "utils/impl/events_loop_impl.h"
#include "utils/impl/timer_impl.h"

#include "mocks/events_loop_mock.h"
#include "support/quiet_logger.h"
#include "support/syslog_capture.h"
#include "support/wait.h"
#include "utils/exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

using namespace orv::utils;
using namespace std::chrono_literals;

namespace {

// A non-blocking pipe whose read end is ready once something was written.
class ready_pipe {
public:
    // Both ends are non-blocking, so drain() stops once the pipe is empty instead of blocking, and
    // close-on-exec closes them in any program this process execs.
    ready_pipe() {
        int fds[2];
        // Throws rather than leave the members at -1, which the destructor would then pass to
        // close().
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        m_read = fds[0];
        m_write = fds[1];
    }
    ~ready_pipe() {
        ::close(m_read);
        ::close(m_write);
    }
    // A copy would close the same two descriptors a second time in its destructor.
    ready_pipe(const ready_pipe&) = delete;
    ready_pipe& operator=(const ready_pipe&) = delete;

    int fd() const { return m_read; }
    void make_ready() const {
        const char byte = 'x';
        // One byte keeps the read end readable until it is drained; the write is checked so a full
        // or closed pipe fails the test.
        EXPECT_EQ(::write(m_write, &byte, 1), 1);
    }
    void drain() const {
        char buffer[64];
        // Reads until read() returns 0 or fails with EAGAIN on the empty non-blocking pipe, so
        // poll no longer reports it.
        while (::read(m_read, buffer, sizeof(buffer)) > 0) {
        }
    }

private:
    int m_read = -1;
    int m_write = -1;
};


class events_loop_test : public ::testing::Test {
protected:
    // m_log is declared before m_loop, so it is constructed first and can be handed to the loop.
    logger m_log = orv::test::make_quiet_logger();
    events_loop_impl m_loop{m_log};
    std::vector<std::string> m_calls;
};

TEST_F(events_loop_test, throwing_callback_is_logged_and_next_ready_item_served_in_same_pass) {
    orv::test::syslog_capture capture;
    ready_pipe first, second;
    int line = 0;
    // Neither callback drains its pipe: a second pass would call "first" again.
    m_loop.register_fd(first.fd(), [&] {
        m_calls.push_back("first");
        // The line is recorded on the same line as the throw, so it matches the location the
        // logger writes.
        line = __LINE__; ORV_THROW_MSG("callback failed");
    });
    m_loop.register_fd(second.fd(), [&] {
        m_calls.push_back("second");
        m_loop.stop();
    });
    first.make_ready();
    second.make_ready();

    // The loop catches and logs the exception itself; "second" runs in the same pass and stops the
    // loop before a pass that would call "first" again.
    EXPECT_NO_THROW(m_loop.start());
    EXPECT_EQ(m_calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(capture.lines(LOG_ERR),
              (std::vector<std::string>{"in " + std::string(__FILE__) + ":" + std::to_string(line),
                                        "callback failed"}));
}

TEST_F(events_loop_test, stop_ends_the_loop_after_the_remaining_ready_items_of_the_pass) {
    ready_pipe a, idle, b, c;
    // "a" asks to stop, yet "b" and "c", reported by the same poll, are still served; "idle" is
    // never written, so never called.
    m_loop.register_fd(a.fd(), [&] { m_calls.push_back("a"); m_loop.stop(); });
    m_loop.register_fd(idle.fd(), [&] { m_calls.push_back("idle"); });
    m_loop.register_fd(b.fd(), [&] { m_calls.push_back("b"); });
    m_loop.register_fd(c.fd(), [&] { m_calls.push_back("c"); });
    a.make_ready();
    b.make_ready();
    c.make_ready();

    m_loop.start();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a", "b", "c"}));

    // Items persist: the loop can run again.
    m_calls.clear();
    // "a" was never drained, so after draining "b" and "c" the second start() serves only "a",
    // which stops it again.
    b.drain();
    c.drain();
    m_loop.start();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a"}));
}

TEST_F(events_loop_test, items_registered_in_a_callback_wait_for_the_next_pass) {
    struct scene {
        events_loop& loop;
        std::vector<std::string>& calls;
        ready_pipe a, late, steady;
        std::vector<std::unique_ptr<ready_pipe>> idle;
    } s{m_loop, m_calls, {}, {}, {}, {}};
    // The callback captures one pointer, so it lives inside its std::function:
    // it must survive the callback vector growing while it runs.
    m_loop.register_fd(s.a.fd(), [ctx = &s] {
        ctx->calls.push_back("a");
        ctx->a.drain();
        // A hundred pipes that are never written: "idle" must not appear, in this pass or the
        // next.
        for (int i = 0; i < 100; ++i) {
            ctx->idle.push_back(std::make_unique<ready_pipe>());
            ctx->loop.register_fd(ctx->idle.back()->fd(), [ctx] { ctx->calls.push_back("idle"); });
        }
        ctx->loop.register_fd(ctx->late.fd(), [ctx] {
            ctx->calls.push_back("late");
            ctx->loop.stop();
        });
        ctx->calls.push_back("a done");
    });
    m_loop.register_fd(s.steady.fd(), [&] { m_calls.push_back("steady"); });
    s.a.make_ready();
    s.late.make_ready();
    s.steady.make_ready();

    // Pass one serves "a" then "steady". Pass two finds "a" drained and "steady" still ready, then
    // "late" in registration order, and "late" stops the loop.
    m_loop.start();
    // "late" was ready all along, but only the next poll reports it.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a", "a done", "steady", "steady", "late"}));
}

TEST_F(events_loop_test, marked_items_are_skipped_at_once_and_removed_before_the_next_poll) {
    ready_pipe marker, marked, closer;
    int closer_calls = 0;
    m_loop.register_fd(marker.fd(), [&] {
        m_calls.push_back("marker");
        marker.drain();
        // "marked" is still ready in this pass and comes after "marker", so only the mark keeps it
        // from being called.
        m_loop.mark_to_delete_fd(marked.fd());
    });
    m_loop.register_fd(marked.fd(), [&] { m_calls.push_back("marked"); });
    m_loop.register_fd(closer.fd(), [&] {
        // "closer" is never drained, so it runs once per pass; stopping on its second call gives
        // exactly two passes.
        if (++closer_calls == 2) {
            m_loop.stop();
        }
    });
    marker.make_ready();
    marked.make_ready();
    closer.make_ready();

    // Two passes: "marked" stays readable but is never called again.
    m_loop.start();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"marker"}));
    EXPECT_EQ(closer_calls, 2);
}

TEST_F(events_loop_test, marking_a_descriptor_leaves_sockets_alone) {
    zmq::context_t context;
    zmq::socket_t pull(context, zmq::socket_type::pull);
    pull.bind("inproc://marking");
    zmq::socket_t push(context, zmq::socket_type::push);
    push.connect("inproc://marking");
    // The queued message makes the pull socket readable in the first pass.
    push.send(zmq::str_buffer("x"), zmq::send_flags::none);

    int socket_calls = 0;
    m_loop.register_socket(pull.handle(), [&] {
        ++socket_calls;
        zmq::message_t message;
        (void)pull.recv(message, zmq::recv_flags::dontwait);
    });
    ready_pipe fallback;
    m_loop.register_fd(fallback.fd(), [&] { m_loop.stop(); });
    fallback.make_ready();
    // Sockets carry descriptor 0; marking descriptor 0 must not unregister them.
    m_loop.mark_to_delete_fd(0);
    m_loop.start();
    // The socket and the fallback pipe are both served in the first pass, in which the fallback
    // stops the loop; one call shows the socket stayed registered.
    EXPECT_EQ(socket_calls, 1);
}

TEST_F(events_loop_test, poll_failure_leaves_start) {
    // A valid pointer that zmq rejects as a socket, so the poll fails with ENOTSOCK.
    std::vector<char> not_a_socket(4096, 0);
    m_loop.register_socket(not_a_socket.data(), [] {});
    try {
        m_loop.start();
        // start() must let the poll's zmq::error_t out rather than return or keep looping.
        FAIL() << "start() returned";
    } catch (const zmq::error_t& e) {
        EXPECT_EQ(e.num(), ENOTSOCK);
    }
}

// Atomic because the signal handler writes it and the helper thread reads it.
std::atomic<int> g_usr1_count{0};
extern "C" void count_usr1(int) { ++g_usr1_count; }

TEST_F(events_loop_test, signal_while_waiting_does_not_end_the_loop) {
    struct sigaction action {};
    struct sigaction previous {};
    // sa_flags stays zero, without SA_RESTART, so each signal really interrupts the poll with
    // EINTR.
    action.sa_handler = count_usr1;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    g_usr1_count = 0;

    ready_pipe started, finish;
    std::atomic<bool> running{false};
    int started_calls = 0;
    bool finished = false;
    m_loop.register_fd(started.fd(), [&] {
        ++started_calls;
        started.drain();
        // Set only after the first pass, so the helper knows the loop is back waiting in its poll.
        running = true;
    });
    m_loop.register_fd(finish.fd(), [&] {
        finished = true;
        m_loop.stop();
    });

    // The loop runs on the test thread, so the signals are aimed at it with pthread_kill.
    const pthread_t loop_thread = ::pthread_self();
    std::thread helper([&] {
        started.make_ready();
        if (orv::test::wait_until([&] { return running.load(); }, 5000ms, 1ms)) {
            // The loop is idle in its poll now; interrupt it a few times.
            for (int i = 1; i <= 3; ++i) {
                ::pthread_kill(loop_thread, SIGUSR1);
                // Waits for each handler to run before the next signal, so the three signals are
                // three separate interruptions rather than one merged pending signal.
                if (!orv::test::wait_until([&] { return g_usr1_count.load() >= i; }, 5000ms, 1ms)) {
                    break;
                }
            }
        }
        // Written in every case, so start() returns and join() cannot hang even if a wait timed
        // out.
        finish.make_ready();
    });
    m_loop.start();
    helper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(g_usr1_count.load(), 3);
    EXPECT_TRUE(finished);
    // An interrupted poll must not dispatch the previous pass's results again.
    EXPECT_EQ(started_calls, 1);
}

// --- timers ---------------------------------------------------------------

TEST(timer_impl, start_registers_stop_marks_and_destruction_stops) {
    ::testing::StrictMock<orv::test::events_loop_mock> loop;
    int calls = 0;
    // Built before any expectation is set: the strict mock fails on any loop call, so construction
    // must not register.
    auto timer = std::make_unique<timer_impl>(1s, 1s, loop, [&](timestamp) { ++calls; });

    std::vector<events_loop::callback> handlers;
    std::vector<int> registered;
    // Expected once per start(); the callbacks are kept so the test can call them by hand.
    EXPECT_CALL(loop, register_fd(::testing::_, ::testing::_))
        .Times(2)
        .WillRepeatedly([&](int fd, events_loop::callback cb) {
            registered.push_back(fd);
            handlers.push_back(std::move(cb));
        });
    timer->start();
    ASSERT_EQ(registered.size(), 1u);
    const int fd = registered[0];
    EXPECT_GE(fd, 0);

    // Nothing has expired yet: a wake-up without an expiration calls nothing.
    handlers[0]();
    EXPECT_EQ(calls, 0);

    // One mark from stop() and one from destroying the restarted timer, both for the descriptor
    // kept across the restart.
    EXPECT_CALL(loop, mark_to_delete_fd(fd)).Times(2);
    timer->stop();
    timer->start(); // a stopped timer can be started again: a new registration
    EXPECT_EQ(registered, (std::vector<int>{fd, fd}));
    timer.reset(); // running: stops (marks) before closing

    // A stale registration of a destroyed timer calls nothing.
    handlers[1]();
    EXPECT_EQ(calls, 0);
}

TEST(timer_impl, starting_a_running_or_stopping_a_stopped_timer_fails_the_check) {
    logger log = orv::test::make_quiet_logger();
    events_loop_impl loop{log};
    // should_run{false} yields a timer that is not yet running, so stop() fails the check at once.
    const auto stopped = loop.repeat_action(1s, [](timestamp) {}, events_loop::should_run{false});
    try {
        stopped->stop();
        FAIL() << "stop() of a stopped timer";
    } catch (const orv::check_failed_exception& e) {
        EXPECT_EQ(e.get_condition(), "m_running");
        EXPECT_EQ(e.get_function(), "virtual void orv::utils::timer_impl::stop()");
    }
    // From here on both timers run, so the loop below expects start() to fail on each.
    stopped->start();

    const auto running = loop.repeat_action(1s, [](timestamp) {});
    for (timer* t : {stopped.get(), running.get()}) {
        try {
            t->start();
            FAIL() << "start() of a running timer";
        } catch (const orv::check_failed_exception& e) {
            EXPECT_EQ(e.get_condition(), "! m_running");
            EXPECT_EQ(e.get_function(), "virtual void orv::utils::timer_impl::start()");
            EXPECT_NE(e.get_file().find("timer_impl.cpp"), std::string::npos);
            EXPECT_GT(e.get_line(), 0);
        }
    }
}

// The one test that waits for real expiries (about two seconds).
TEST_F(events_loop_test, repeating_timer_fires_each_period_and_can_destroy_itself) {
    ready_pipe after;
    std::vector<timestamp> fired;
    timer::ptr timer;
    int after_calls = 0;
    // "after" is written only at the second expiry, so the loop runs until the timer has fired
    // twice.
    m_loop.register_fd(after.fd(), [&] {
        ++after_calls;
        m_loop.stop();
    });
    // Periods below a second are kept to the millisecond.
    constexpr auto period = 250ms;
    const auto started = timestamp::current_time();
    timer = m_loop.repeat_action(period, [&](timestamp now) {
        fired.push_back(now);
        if (fired.size() == 2) {
            // The timer is destroyed from inside its own callback while that expiry is being
            // dispatched; the loop must survive it.
            timer.reset();
            after.make_ready();
        }
    });

    m_loop.start();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(after_calls, 1);
    // Never immediately: the first call comes a whole period after start.
    EXPECT_GE(fired[0] - started, period - 10ms);
    EXPECT_GE(fired[1] - fired[0], period - 10ms);
    // Two expiries are due near 500 ms, so 2 s bounds any lag without making the test flaky.
    EXPECT_LT(fired[1] - started, 8 * period);
}

} // namespace
