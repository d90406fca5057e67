#include "core/janitor.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "held_janitor.h"
#include "platform/thread_call.h"

namespace {

// Collects what jobs did, from whatever thread they ran on.
struct Log {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::string> thread_names;
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
};

struct Job {
    Log *log;
    int value;
    int delay_ms;
};

void record_job(void *arg) {
    Job *job = (Job *)arg;
    int now = ++job->log->running;
    int seen = job->log->max_running.load();
    while (now > seen && !job->log->max_running.compare_exchange_weak(seen, now)) {
    }
    if (job->delay_ms) SDL_Delay((Uint32)job->delay_ms);
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
        std::lock_guard<std::mutex> lock(job->log->mutex);
        job->log->order.push_back(job->value);
        job->log->thread_names.push_back(name);
    }
    --job->log->running;
}

std::vector<int> iota(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Submits jobs[i] for i in order; returns how many were accepted.
int submit_all(std::vector<Job> &jobs, int index) {
    int accepted = 0;
    for (Job &job : jobs) accepted += janitor_submit(record_job, &job, index, false) ? 1 : 0;
    return accepted;
}

class JanitorTest : public ::testing::Test {
protected:
    void TearDown() override { janitor_quit(); }
};

TEST(JanitorWorkerCount, FollowsTheCpuCount) {
    const int cpus[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 128};
    const int workers[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};
    for (size_t i = 0; i < sizeof cpus / sizeof cpus[0]; ++i)
        EXPECT_EQ(janitor_worker_count_for_cpus(cpus[i]), workers[i]) << cpus[i] << " CPUs";
}

TEST_F(JanitorTest, InitStartsTheWorkersTheCpuCountAllows) {
    ASSERT_TRUE(janitor_init());
    EXPECT_EQ(janitor_thread_count(), janitor_worker_count_for_cpus(SDL_GetCPUCount()));
}

TEST_F(JanitorTest, WorkerCountIsClamped) {
    const int asked[] = {-3, 0, 2, 4, 9};
    const int started[] = {0, 0, 2, 4, 4};
    for (size_t i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
        ASSERT_TRUE(janitor_init_with_workers(asked[i]));
        EXPECT_EQ(janitor_thread_count(), started[i]) << asked[i];
        janitor_quit();
        EXPECT_EQ(janitor_thread_count(), 0);
    }
}

TEST_F(JanitorTest, EngineJobsRunInSubmissionOrder) {
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(janitor_init_with_workers(workers));
        ASSERT_EQ(janitor_thread_count(), workers);
        Log log;
        std::vector<Job> jobs;
        for (int i = 0; i < 1000; ++i) jobs.push_back({&log, i, 0});
        ASSERT_EQ(submit_all(jobs, -1), 1000);
        // Without workers the main thread runs them after its frame; with
        // workers, quit waits for them.
        if (workers == 0) janitor_run_inline();
        janitor_quit();
        EXPECT_EQ(log.order, iota(1000));
        EXPECT_EQ(log.max_running.load(), 1);
    }
}

TEST_F(JanitorTest, EngineJobsGoToTheLastWorker) {
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(janitor_init_with_workers(workers));
        Log log;
        std::vector<Job> jobs;
        for (int i = 0; i < 20; ++i) jobs.push_back({&log, i, 0});
        ASSERT_EQ(submit_all(jobs, -1), 20);
        janitor_quit();
        std::string last = "janitor" + std::to_string(workers);
        ASSERT_EQ(log.thread_names.size(), 20u);
        for (const std::string &name : log.thread_names) EXPECT_EQ(name, last);
    }
}

TEST_F(JanitorTest, QuitFinishesQueuedJobsFirst) {
    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        ASSERT_TRUE(janitor_init_with_workers(workers));
        Log log;
        std::vector<Job> jobs;
        // A slow first job keeps the rest queued while quit starts.
        jobs.push_back({&log, 0, 50});
        for (int i = 1; i < 100; ++i) jobs.push_back({&log, i, 0});
        ASSERT_EQ(submit_all(jobs, -1), 100);
        janitor_quit();
        EXPECT_EQ(log.order, iota(100));
    }
}

TEST_F(JanitorTest, RunInlineRunsSharedJobsOnTheCallingThreadWithoutWorkers) {
    ASSERT_TRUE(janitor_init_with_workers(0));
    Log log;
    std::vector<Job> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back({&log, i, 0});
    // -1, 0 and an index beyond the worker count all mean the shared queue.
    ASSERT_TRUE(janitor_submit(record_job, &jobs[0], -1, false));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[1], 0, false));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[2], 9, false));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[3], -5, false));
    SDL_Delay(10);
    EXPECT_TRUE(log.order.empty());  // nothing runs until the main thread asks

    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    janitor_run_inline();
    EXPECT_EQ(log.order, iota(4));
    for (const std::string &ran_on : log.thread_names) EXPECT_EQ(ran_on, name);

    janitor_run_inline();  // an empty queue is fine
    EXPECT_EQ(log.order.size(), 4u);
}

TEST_F(JanitorTest, AtFrontJumpsTheQueue) {
    ASSERT_TRUE(janitor_init_with_workers(0));
    Log log;
    std::vector<Job> jobs;
    for (int i = 0; i < 4; ++i) jobs.push_back({&log, i, 0});
    ASSERT_TRUE(janitor_submit(record_job, &jobs[1], -1, false));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[2], -1, false));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[0], -1, true));
    ASSERT_TRUE(janitor_submit(record_job, &jobs[3], -1, false));
    janitor_run_inline();
    EXPECT_EQ(log.order, iota(4));

    // Into an empty queue, at_front still leaves a usable tail.
    Log second;
    std::vector<Job> more = {{&second, 0, 0}, {&second, 1, 0}};
    ASSERT_TRUE(janitor_submit(record_job, &more[0], -1, true));
    ASSERT_TRUE(janitor_submit(record_job, &more[1], -1, false));
    janitor_run_inline();
    EXPECT_EQ(second.order, iota(2));
}

TEST_F(JanitorTest, RunInlineDoesNothingWithWorkers) {
    ASSERT_TRUE(janitor_init_with_workers(1));
    Log log;
    Job slow = {&log, 0, 100};
    ASSERT_TRUE(janitor_submit(record_job, &slow, -1, false));
    janitor_run_inline();  // returns at once; the worker has the job
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_TRUE(log.order.empty());
    }
    janitor_quit();  // the job uses log, which must outlive it
    EXPECT_EQ(log.order, iota(1));
}

TEST_F(JanitorTest, SharedJobsWakeTheWorkers) {
    ASSERT_TRUE(janitor_init_with_workers(2));
    Log log;
    std::vector<Job> jobs;
    for (int i = 0; i < 10; ++i) jobs.push_back({&log, i, 0});
    ASSERT_EQ(submit_all(jobs, 9), 10);
    for (int tries = 0; tries < 200; ++tries) {
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            if (log.order.size() == 10) break;
        }
        SDL_Delay(5);
    }
    // Joins the workers before the jobs go out of scope; it would also run
    // leftovers itself, so the names below tell who ran them.
    janitor_quit();
    ASSERT_EQ(log.order.size(), 10u);
    for (const std::string &name : log.thread_names) EXPECT_EQ(name.rfind("janitor", 0), 0u) << name;
}

TEST_F(JanitorTest, SubmissionsAreRefusedAfterQuitAndBeforeInit) {
    Log log;
    Job job = {&log, 0, 0};
    janitor_quit();  // harmless when not running
    EXPECT_FALSE(janitor_submit(record_job, &job, -1, false));
    ASSERT_TRUE(janitor_init_with_workers(0));
    EXPECT_FALSE(janitor_submit(nullptr, &job, -1, false));
    janitor_quit();
    EXPECT_FALSE(janitor_submit(record_job, &job, -1, false));
    janitor_run_inline();
    EXPECT_TRUE(log.order.empty());
}

// A job that submits another while the pool stops: the pool either refuses
// it or runs it, never drops it silently.
std::atomic<int> chained_accepted{0};
std::atomic<int> chained_ran{0};

void chained_second(void *) { ++chained_ran; }

void chained_first(void *) {
    SDL_Delay(20);
    if (janitor_submit(chained_second, nullptr, -1, false)) ++chained_accepted;
}

TEST_F(JanitorTest, JobsSubmittedDuringQuitAreRunOrRefused) {
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(workers);
        chained_accepted = 0;
        chained_ran = 0;
        ASSERT_TRUE(janitor_init_with_workers(workers));
        ASSERT_TRUE(janitor_submit(chained_first, nullptr, -1, false));
        janitor_quit();
        EXPECT_EQ(chained_ran.load(), chained_accepted.load());
    }
}

// Waits until done() (a minute at most); false when it never was.
template <typename Done>
bool wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t jobs_done(Log &log) {
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.order.size();
}

// A worker held in a job that does not return: quitting with a deadline
// waits for it until then and no longer, and leaves it behind, named; the
// other worker first finishes every job queued for it. Let go later, the
// worker left behind still runs the job queued behind its own: nothing of
// it was freed under it.
TEST_F(JanitorTest, QuitUntilADeadlineLeavesAWorkerHeldInAJobBehind) {
    using namespace std::chrono;
    ASSERT_TRUE(janitor_init_with_workers(2));
    held_janitor held;  // on janitor2, the last worker
    ASSERT_TRUE(held.hold());
    Log log;
    std::vector<Job> first;
    for (int i = 0; i < 50; ++i) first.push_back({&log, i, i == 0 ? 20 : 0});
    ASSERT_EQ(submit_all(first, 1), 50);
    Job behind = {&log, 50, 0};
    ASSERT_TRUE(janitor_submit(record_job, &behind, -1, false));

    const milliseconds wait(1000);
    const steady_clock::time_point start = steady_clock::now();
    std::vector<janitor_busy> left;
    EXPECT_FALSE(janitor_quit_until(start + wait, &left));
    const steady_clock::duration took = steady_clock::now() - start;
    EXPECT_GE(took, wait);
    EXPECT_LT(took, wait + seconds(10));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_STREQ(left[0].name, "janitor2");
    EXPECT_GT(left[0].tid, 0);
    EXPECT_GE(left[0].job_ms, (uint64_t)wait.count());
    EXPECT_EQ(jobs_done(log), 50u);
    EXPECT_EQ(janitor_thread_count(), 0);
    EXPECT_FALSE(janitor_submit(record_job, &behind, -1, false));

    held.released = true;
    EXPECT_TRUE(wait_for([&] { return jobs_done(log) == 51; }));
    EXPECT_EQ(log.order, iota(51));
}

// Workers that end before the deadline are not waited for past their end.
TEST_F(JanitorTest, QuitUntilADeadlineEndsWithTheWorkers) {
    using namespace std::chrono;
    ASSERT_TRUE(janitor_init_with_workers(3));
    Log log;
    std::vector<Job> jobs;
    for (int i = 0; i < 100; ++i) jobs.push_back({&log, i, i == 0 ? 50 : 0});
    ASSERT_EQ(submit_all(jobs, -1), 100);
    const steady_clock::time_point deadline = steady_clock::now() + minutes(1);
    std::vector<janitor_busy> left;
    EXPECT_TRUE(janitor_quit_until(deadline, &left));
    EXPECT_LT(steady_clock::now(), deadline - seconds(30));
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(log.order, iota(100));
}

// Without workers, the thread that runs the shared queue says it is in a
// job while it is (with its kernel thread id), and not otherwise.
TEST_F(JanitorTest, TheThreadRunningSharedJobsIsBusyWhileInOne) {
    ASSERT_TRUE(janitor_init_with_workers(0));
    EXPECT_FALSE(janitor_inline_busy(nullptr));
    held_janitor held;
    ASSERT_TRUE(janitor_submit(held_janitor::job, &held, -1, false));
    std::atomic<long> runner{0};
    std::thread main_like([&] {
        runner = thread_call_self_id();
        janitor_run_inline();
    });
    ASSERT_TRUE(wait_for([&] { return held.started.load(); }));
    janitor_busy busy;
    EXPECT_TRUE(janitor_inline_busy(&busy));
    EXPECT_STREQ(busy.name, "");
    EXPECT_EQ(busy.tid, runner.load());
    held.released = true;
    main_like.join();
    EXPECT_FALSE(janitor_inline_busy(&busy));
}

}  // namespace
