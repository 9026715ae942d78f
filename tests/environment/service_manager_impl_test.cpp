#include "environment/service_manager.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orv::environment;
using namespace std::chrono_literals;

namespace {

// A datagram socket in the manager's place that reads only when told to.
class paused_manager_socket {
public:
    // `name`: a path, or "@name" for an abstract socket, as NOTIFY_SOCKET gives it.
    explicit paused_manager_socket(const std::string& name) {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        // The smallest receive buffer the kernel allows, beside its queue of
        // datagrams (net.unix.max_dgram_qlen, 10 by default).
        const int smallest = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~paused_manager_socket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(m_socket);
    }

    // Reads every datagram waiting; the last one.
    std::string drain() {
        std::string last;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
            last.assign(buffer, static_cast<std::size_t>(n));
        }
        return last;
    }

private:
    int m_socket = -1;
};

TEST(service_manager_impl, a_manager_that_does_not_read_never_holds_up_the_sender) {
    const orv::test::temp_dir dir;
    for (const std::string& name : {dir.file("notify"), "@orv-notify-test-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(name);
        paused_manager_socket manager(name);
        service_manager_impl service_manager;
        ASSERT_TRUE(service_manager.listens());

        // Pings until one is refused; each attempt runs apart, so that one
        // that waits fails the test instead of hanging it.
        bool refused = false;
        for (int ping = 0; ping < 1000 && !refused; ++ping) {
            auto sent = std::async(std::launch::async, [&] { return service_manager.notify("WATCHDOG=1"); });
            if (sent.wait_for(1s) != std::future_status::ready) {
                ADD_FAILURE() << "ping " << ping << " waits for the manager";
                manager.drain();
                sent.wait();
                break;
            }
            refused = !sent.get();
        }
        EXPECT_TRUE(refused);

        // Once the manager reads again, the next message goes.
        manager.drain();
        EXPECT_TRUE(service_manager.notify("STATUS=after the pause"));
        EXPECT_EQ(manager.drain(), "STATUS=after the pause");
    }
}

TEST(service_manager_impl, nobody_listens_without_a_usable_notification_socket) {
    for (const char* name : {"", "relative/path", "@"}) {
        ::setenv("NOTIFY_SOCKET", name, 1);
        EXPECT_FALSE(service_manager_impl().listens()) << name;
        EXPECT_FALSE(service_manager_impl().notify("READY=1")) << name;
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(service_manager_impl().listens());
}

} // namespace
