#include "platform/thread_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace {

// The number of the system call thread tid is in, -1 when none.
long call_number(long tid) {
    const std::string call = read_host_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return call.empty() || call[0] < '0' || call[0] > '9' ? -1 : std::stol(call);
}

// A thread held in a system call names the file that call works on: a lock
// on a file (as a read of a hung disk is held), an open of a FIFO that waits
// for a writer. A read of a pipe and a thread outside any call name none.
TEST(ThreadCall, NamesTheFileABlockedCallWorksOn) {
    std::filesystem::path dir;
    ASSERT_TRUE(make_temp_folder("quovant-thread-call", &dir));
    const std::string file = (dir / "locked.bin").string();
    const std::string fifo = (dir / "waiting.fifo").string();
    { std::ofstream(file) << "x"; }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);

    const struct {
        const char *name;
        long call;                    // the call the thread waits in
        std::function<void()> block;  // the thread's body
        std::function<void()> release;
        std::string file;
    } cases[] = {
        {"a lock on a file", SYS_flock,
         [&] {
             const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
             flock(fd, LOCK_SH);
             close(fd);
         },
         [&] { flock(holder, LOCK_UN); }, file},
        {"an open of a FIFO", SYS_openat,
         [&] { close(open(fifo.c_str(), O_RDONLY | O_CLOEXEC)); },
         [&] { close(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); }, fifo},
        {"a read of a pipe", SYS_read,
         [&] {
             char c;
             (void)!read(pipe_fds[0], &c, 1);
         },
         [&] { (void)!write(pipe_fds[1], "x", 1); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<long> tid{0};
        std::thread blocked([&] {
            tid = thread_call_self_id();
            c.block();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while ((tid == 0 || call_number(tid) != c.call) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(thread_call_file(tid), c.file);
        c.release();
        blocked.join();
    }
    EXPECT_EQ(thread_call_file(thread_call_self_id()), "");
    EXPECT_EQ(thread_call_file(0), "");
    close(holder);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    remove_temp_folder(dir);
}

}  // namespace
