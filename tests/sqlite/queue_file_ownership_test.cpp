// A queue database that the agent's user cannot write (left by a run by hand as
// root) is refused at the open with a message that names the file, its owner
// and the user the agent runs as, instead of SQLite's "attempt to write a
// readonly database" at the first write.

#include "sqlite/queues_database.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::HasSubstr;

std::string name_of(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// The error of open_queues_database(path), run as `uid` in a child process when
// that is another user (and this one is root); empty when the open succeeds.
std::string open_error_as(uid_t uid, const std::string& path) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        std::string error;
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            error = "setuid failed";
        } else {
            try {
                orv::sqlite::open_queues_database(path);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        (void)!::write(pipe_ends[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string error;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) {
        error.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return error;
}

TEST(queue_file_ownership, a_file_the_agent_cannot_write_is_named_with_its_owner_and_the_agents_user) {
    // As root, the agent's user is "nobody" and the files left behind belong to
    // root, as after a run by hand; otherwise the file is made read-only.
    const bool as_root = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    if (as_root && nobody == nullptr) {
        GTEST_SKIP() << "no user nobody to run the agent as";
    }
    const uid_t agent = as_root ? nobody->pw_uid : ::geteuid();
    const std::string agent_name = name_of(agent);
    const std::string owner_name = name_of(as_root ? 0 : ::geteuid());

    struct row {
        std::string file; // relative to the directory; "" for the directory itself
    };
    const std::vector<row> rows{{"queues.db"}, {"queues.db-wal"}, {"queues.db.reserve"}, {""}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file.empty() ? "the directory" : r.file);
        orv::test::temp_dir dir;
        const std::string path = dir.file("queues.db");
        orv::sqlite::open_queues_database(path); // the database and its reserve
        const int wal = ::open((path + "-wal").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(wal, 0);
        ::close(wal);
        const std::string spoiled = r.file.empty() ? dir.path() : dir.file(r.file);
        const std::vector<std::string> all{dir.path(), path, path + "-wal", path + ".reserve"};
        for (const auto& file : all) {
            ASSERT_EQ(0, ::chmod(file.c_str(), file == dir.path() ? 0755 : 0644));
            if (as_root) {
                ASSERT_EQ(0, ::chown(file.c_str(), file == spoiled ? 0 : agent, file == spoiled ? 0 : agent));
            }
        }
        if (!as_root) {
            ASSERT_EQ(0, ::chmod(spoiled.c_str(), spoiled == dir.path() ? 0555 : 0444));
        }

        const std::string error = open_error_as(agent, path);
        EXPECT_THAT(error, HasSubstr(spoiled + " belongs to " + owner_name + ":"));
        EXPECT_THAT(error, HasSubstr("running as " + agent_name + ", cannot write it"));
        EXPECT_THAT(error, HasSubstr("(queue database " + path + ")"));
        EXPECT_THAT(error, HasSubstr("chown " + agent_name + ": "));

        // Given back, the file opens.
        for (const auto& file : all) {
            if (as_root) {
                ASSERT_EQ(0, ::chown(file.c_str(), agent, agent));
            } else {
                ASSERT_EQ(0, ::chmod(file.c_str(), file == dir.path() ? 0755 : 0644));
            }
        }
        EXPECT_EQ("", open_error_as(agent, path));
        ::chmod(dir.path().c_str(), 0700);
    }
}

} // namespace
