/*
 * Checks which events a MultipleTaskExecutor run produces, and in what order, when it completes
 * and when it is interrupted. A Batch builds an executor whose tasks log to one record and stop at
 * gates, so a test can hold tasks in mid-run, act on the executor, open the gates and then read
 * the log. The events come from several threads, so the final checks are made only after wait() or
 * the executor's destruction.
 */
#include "services/multiple_task_executor.h"
#include "services/tests/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using servicestest::EventRecord;
using servicestest::Gate;

namespace {

// An executor whose tasks record what happens to them. Task i blocks on
// gates[i] unless it is listed as quick; its interrupt function opens the gate.
struct Batch {
    // Members are destroyed in reverse order, so the executor goes first, while the record and the
    // gates that its tasks use still exist. Keep `executor` declared after them.
    EventRecord record;
    std::array<Gate, 3> gates;
    std::vector<AsyncTask *> tasks;
    std::unique_ptr<MultipleTaskExecutor> executor = std::make_unique<MultipleTaskExecutor>();

    explicit Batch(size_t count, std::vector<size_t> quick = {})
    {
        // With no context object given, the lambda runs directly in the thread that emits the
        // signal, so the event is logged at that moment and no event loop is needed.
        QObject::connect(executor.get(), &MultipleTaskExecutor::started, [this] { record.add("started"); });
        QObject::connect(executor.get(), &MultipleTaskExecutor::allDone, [this] { record.add("allDone"); });
        for (size_t i = 0; i < count; ++i) {
            const bool isQuick = std::find(quick.begin(), quick.end(), i) != quick.end();
            const std::string n = std::to_string(i);
            auto task = makeAsyncTask(
                [this, i, n, isQuick] {
                    // A quick task never looks at its gate. A gate that times out is logged but
                    // the task still reaches its "end", so tests check for "gate timed out" to
                    // tell an opened gate from an expired wait.
                    record.add("begin " + n);
                    if (!isQuick && !gates[i].waitOpen())
                        record.add("gate timed out " + n);
                    record.add("end " + n);
                },
                [this, i, n] {
                    record.add("interrupt " + n);
                    gates[i].open();
                });
            // The raw pointer is taken before the move, which leaves `task` empty. From then on
            // the executor owns the task and `tasks` only borrows it.
            tasks.push_back(task.get());
            executor->addTask(std::move(task));
        }
    }

    // rfind with position 0 can match only at the very start of the event, so "end" finds "end 0"
    // but not "gate timed out 0". The order of the log is kept.
    std::vector<std::string> eventsStartingWith(const std::string &prefix)
    {
        std::vector<std::string> found;
        for (const auto &e : record.events())
            if (e.rfind(prefix, 0) == 0)
                found.push_back(e);
        return found;
    }

    size_t indexOf(const std::string &event)
    {
        const auto events = record.events();
        return std::find(events.begin(), events.end(), event) - events.begin();
    }
};

TEST(MultipleTaskExecutor, EmptyBatchReportsStartedThenAllDone)
{
    Batch batch(0);
    batch.executor->execute();
    batch.executor->wait();
    EXPECT_EQ(batch.record.events(), (std::vector<std::string>{"started", "allDone"}));
}

TEST(MultipleTaskExecutor, TasksRunTogetherAndAllDoneFollowsTheLastOne)
{
    Batch batch(3);
    batch.executor->execute();
    // All three works have begun while none has ended: they run in parallel.
    ASSERT_TRUE(batch.record.waitForCount(4));
    // The four events waited for are "started" and three "begin"; the begins may come in any
    // order, so only the first entry is fixed.
    EXPECT_EQ(batch.record.events().front(), "started");
    EXPECT_TRUE(batch.eventsStartingWith("end").empty());

    // Finishing out of order: the executor still waits for every task.
    for (size_t i : {1, 2, 0})
        batch.gates[i].open();
    batch.executor->wait();

    const auto events = batch.record.events();
    // 1 started + 3 begin + 3 end + 1 allDone = 8.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.back(), "allDone");
    EXPECT_TRUE(batch.eventsStartingWith("interrupt").empty());
    EXPECT_TRUE(batch.eventsStartingWith("gate timed out").empty());
}

TEST(MultipleTaskExecutor, InterruptionBeforeTheLoopReachesEveryRunningTaskInOrder)
{
    Batch batch(3);
    // Runs in the executor's thread before any task starts.
    QObject::connect(batch.executor.get(), &MultipleTaskExecutor::started,
                     [&batch] { batch.executor->requestInterruption(); });
    batch.executor->execute();
    batch.executor->wait();

    EXPECT_EQ(batch.eventsStartingWith("interrupt"),
              (std::vector<std::string>{"interrupt 0", "interrupt 1", "interrupt 2"}));
    // Each interrupt function opens its task's gate, so all three bodies still run to their "end"
    // although the run as a whole reports no allDone.
    EXPECT_EQ(batch.eventsStartingWith("end").size(), 3u);
    EXPECT_TRUE(batch.eventsStartingWith("allDone").empty());
    EXPECT_TRUE(batch.eventsStartingWith("gate timed out").empty());
}

TEST(MultipleTaskExecutor, InterruptionSparesTheAwaitedTaskAndFinishedTasks)
{
    Batch batch(3, /*quick=*/{1});
    batch.executor->execute();
    ASSERT_TRUE(batch.record.waitFor("end 1"));
    // "end 1" is logged inside the task's body, shortly before the task counts as finished, so the
    // log entry alone would not be enough for the next check.
    batch.tasks[1]->wait();
    ASSERT_TRUE(batch.tasks[1]->isFinished());
    // The executor is by now blocked waiting for task 0; there is no hook to
    // observe that, so give it ample time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    batch.executor->requestInterruption();
    // The awaited task 0 gets no interrupt, so the test itself must open its gate. Task 2 is freed
    // by its own interrupt function.
    batch.gates[0].open();
    batch.executor->wait();

    EXPECT_EQ(batch.eventsStartingWith("interrupt"), (std::vector<std::string>{"interrupt 2"}));
    EXPECT_EQ(batch.eventsStartingWith("end").size(), 3u);
    EXPECT_TRUE(batch.eventsStartingWith("allDone").empty());
}

TEST(MultipleTaskExecutor, RunsItsBatchOnlyOnce)
{
    Batch batch(2, /*quick=*/{0, 1});
    batch.executor->execute();
    batch.executor->wait();
    // The second execute() must add no events, so the counts below stay those of a single run: 2,
    // 1 and 1.
    batch.executor->execute();
    batch.executor->wait();

    EXPECT_EQ(batch.eventsStartingWith("begin").size(), 2u);
    EXPECT_EQ(batch.eventsStartingWith("started").size(), 1u);
    EXPECT_EQ(batch.eventsStartingWith("allDone").size(), 1u);
}

TEST(MultipleTaskExecutor, AFreshExecutorRunsTheChecksAgain)
{
    EventRecord record;
    for (int run = 0; run < 3; ++run) {
        MultipleTaskExecutor executor;
        QObject::connect(&executor, &MultipleTaskExecutor::allDone, [&] { record.add("allDone"); });
        executor.addTask(makeAsyncTask([&] { record.add("work"); }, [] {}));
        // Waiting inside the loop ends each run before the next begins, which is what fixes the
        // order of the six entries.
        executor.execute();
        executor.wait();
    }
    EXPECT_EQ(record.events(), (std::vector<std::string>{"work", "allDone", "work", "allDone", "work", "allDone"}));
}

TEST(MultipleTaskExecutor, DestroyingAnInterruptedRunWaitsForItsTasks)
{
    Batch batch(2);
    // The lambda captures the raw pointer because reset() clears the unique_ptr before it deletes
    // the executor; reading batch.executor from the other thread at that time could give null.
    MultipleTaskExecutor *executor = batch.executor.get();
    QObject::connect(executor, &MultipleTaskExecutor::started, [executor] { executor->requestInterruption(); });
    batch.executor->execute();
    batch.executor.reset();  // must wait for the run, not abort the process

    EXPECT_EQ(batch.eventsStartingWith("interrupt"), (std::vector<std::string>{"interrupt 0", "interrupt 1"}));
    EXPECT_EQ(batch.eventsStartingWith("end").size(), 2u);
}

}  // namespace
