// The Whisper engine's threads for one run: whisper.cpp's own choice, cut to the cores the
// process may run on, and to one thread while our own threads are starved of their cores.
#include "murmex_core/whisper/job_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <thread>
#include <vector>

namespace murmex_whisper {
namespace {

TEST(JobThreads, TheChoiceIsCutToTheUsableCoresAndNeverBelowOne) {
  struct Case {
    int wanted, usable, expected;
  };
  const Case cases[] = {
      {4, 15, 4},  // whisper.cpp's four on a machine with more cores
      {4, 4, 4},   // as many cores as threads
      {4, 2, 2},   // a process allowed two cores
      {4, 1, 1},   // pinned to one core
      {2, 8, 2},   // fewer wanted than usable
      {1, 8, 1},   // one wanted
      {4, 0, 1},   // a count of cores that could not be read still leaves one thread
  };
  for (const Case& c : cases)
    EXPECT_EQ(threads_for_job(c.wanted, c.usable), c.expected) << c.wanted << " wanted, " << c.usable << " usable";
}

// Probe readings scripted by thread count: a share of each probe's ready time (the span for each
// thread), or no reading; and the counts asked for, in order.
struct ScriptedProbe {
  std::map<int, std::optional<double>> share;
  std::vector<int> asked;
  JobThreads::Probe probe() {
    return [this](int threads, std::chrono::milliseconds span) -> std::optional<CoreTimes> {
      asked.push_back(threads);
      const auto it = share.find(threads);
      if (it == share.end() || !it->second) return std::nullopt;
      const double ready = std::chrono::duration<double>(span).count() * threads;
      return CoreTimes{ready * *it->second, ready * (1 - *it->second)};
    };
  }
};

// The job's start, one table row each in a fresh session: the team's share in its probes, one
// thread's alone, and what the job takes. The team is kept while its threads together had 1.2
// cores or more, and below that unless one thread alone ran at least 1.5 times a team thread's
// share (then the kernel shares among groups, and the team splits what one thread would get);
// without a reading, whisper.cpp's own count. Below 1.5 cores together the team is probed once
// more and one thread after it.
TEST(JobThreads, OneThreadOnlyWhenTheTeamTogetherGetsAboutACoreAndOneThreadMoreThanEach) {
  struct Case {
    const char* grouping;
    std::optional<double> team, alone;
    int expected;
    std::vector<int> asked;
  };
  const std::vector<int> first_look{4}, longer_look{4, 4, 1};
  const Case cases[] = {
      {"quiet", 0.99, 1.0, 4, first_look},
      {"a build at a lower priority beside us", 0.85, 1.0, 4, first_look},
      {"loops in one other session: the team keeps most of its cores", 0.8, 1.0, 4, first_look},
      {"loops in our session, one per core: half each, alone or not", 0.5, 0.5, 4, first_look},
      {"the same, the one thread on the core with no loop: 1.48 cores together", 0.37, 1.0, 4, longer_look},
      {"three loops per core in our session: a quarter each, alone or not", 0.25, 0.25, 4, longer_look},
      {"loops each in a session of their own: a fifth each, half alone", 0.2, 0.47, 1, longer_look},
      {"the same, one thread nearly all of its core", 0.18, 1.0, 1, longer_look},
      {"just under 1.2 cores together", 0.29, 0.9, 1, longer_look},
      {"just over it", 0.31, 0.9, 4, longer_look},
      {"one thread alone just under 1.5 times a team thread", 0.2, 0.29, 4, longer_look},
      {"just over 1.5 times", 0.2, 0.31, 1, longer_look},
      {"the team's probe unread", std::nullopt, 1.0, 4, first_look},
      {"one thread's probe unread", 0.2, std::nullopt, 4, longer_look},
  };
  for (const Case& c : cases) {
    ScriptedProbe readings{{{4, c.team}, {1, c.alone}}, {}};
    JobThreads jobs;
    const ThreadChoice choice = jobs.choose(4, 15, readings.probe());
    EXPECT_EQ(choice.threads, c.expected) << c.grouping;
    EXPECT_TRUE(choice.asked) << c.grouping;
    EXPECT_EQ(readings.asked, c.asked) << c.grouping;
    EXPECT_EQ(choice.team_share.has_value(), c.team.has_value()) << c.grouping;
    EXPECT_EQ(choice.alone_share.has_value(), c.alone.has_value() && c.asked == longer_look) << c.grouping;
  }
}

// The probe is of the team the job would run: cut to the usable cores; and a process that may
// run on one core (or is given one wanted thread) runs one without asking.
TEST(JobThreads, TheProbeIsOfTheTeamTheJobWouldRun) {
  struct Case {
    int wanted, usable;
    std::vector<int> asked;
    int expected;
  };
  const Case cases[] = {{4, 15, {4, 4, 1}, 1}, {4, 2, {2, 2, 1}, 1}, {4, 1, {}, 1}, {1, 15, {}, 1}, {3, 15, {3, 3, 1}, 1}};
  for (const Case& c : cases) {
    ScriptedProbe readings{{{4, 0.1}, {3, 0.1}, {2, 0.1}, {1, 0.9}}, {}};
    JobThreads jobs;
    EXPECT_EQ(jobs.choose(c.wanted, c.usable, readings.probe()).threads, c.expected) << c.wanted << "/" << c.usable;
    EXPECT_EQ(readings.asked, c.asked) << c.wanted << " wanted, " << c.usable << " usable";
  }
}

// One session's jobs: a job whose team had its cores lets the next take the team without a
// probe; a job whose team was starved, or that ran one thread, or whose figures could not be
// read, makes the next one ask again; a job too short to tell changes nothing.
TEST(JobThreads, AJobWhoseTeamHadItsCoresSparesTheNextOneItsProbe) {
  ScriptedProbe readings{{{4, 0.99}, {1, 1.0}}, {}};
  JobThreads jobs;
  auto next = [&] {
    readings.asked.clear();
    return jobs.choose(4, 15, readings.probe());
  };
  const CoreTimes had_cores{3.6, 0.1}, starved{1.0, 3.0}, too_short{0.1, 0.05};

  EXPECT_EQ(next().threads, 4);
  EXPECT_EQ(readings.asked, std::vector<int>{4});
  jobs.finished(had_cores);
  ThreadChoice unasked = next();
  EXPECT_EQ(unasked.threads, 4);
  EXPECT_FALSE(unasked.asked);
  EXPECT_TRUE(readings.asked.empty());
  jobs.finished(too_short);
  EXPECT_FALSE(next().asked);

  // Busy programs each in a session of their own start: the unasked job's team is starved, so
  // the next job asks, and runs one thread.
  jobs.finished(starved);
  readings.share = {{4, 0.2}, {1, 0.9}};
  EXPECT_EQ(next().threads, 1);
  EXPECT_EQ(readings.asked, (std::vector<int>{4, 4, 1}));
  // However well the one thread fared, it says nothing of the team: the next job asks again.
  jobs.finished(had_cores);
  EXPECT_EQ(next().threads, 1);
  EXPECT_EQ(readings.asked, (std::vector<int>{4, 4, 1}));
  jobs.finished(too_short);
  EXPECT_TRUE(next().asked);

  // The machine quiet again: the team.
  readings.share = {{4, 0.98}, {1, 1.0}};
  EXPECT_EQ(next().threads, 4);
  jobs.finished(std::nullopt);  // figures that could not be read
  EXPECT_TRUE(next().asked);
  jobs.finished(had_cores);
  EXPECT_FALSE(next().asked);
  // A team that had 4 cores says nothing of a team of two (a process allowed fewer cores).
  jobs.finished(had_cores);
  readings.asked.clear();
  EXPECT_EQ(jobs.choose(4, 2, readings.probe()).threads, 2);
  EXPECT_EQ(readings.asked, std::vector<int>{2});
}

TEST(JobThreads, TheSharesOfReadTimes) {
  struct Case {
    CoreTimes times;
    double share;
  };
  const Case cases[] = {{{1.0, 0.0}, 1.0}, {{1.0, 1.0}, 0.5}, {{0.2, 0.8}, 0.2}, {{0.0, 0.0}, 1.0}, {{0.0, 1.0}, 0.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.times.share(), c.share) << c.times.run_s << "/" << c.times.wait_s;
  const CoreTimes later{2.0, 1.0}, earlier{1.5, 1.25};
  EXPECT_DOUBLE_EQ((later - earlier).run_s, 0.5);
  EXPECT_DOUBLE_EQ((later - earlier).wait_s, 0.0);  // a thread that ended meanwhile is no negative time
}

// Real threads, whatever else the machine runs: four probe threads of a thread allowed a single
// core (as `taskset -c 3` would start a process) share that core among themselves, so each ran
// at most about a quarter of the time it was ready and all four together no more than the one
// core, and a choice on those readings is the rule's. A pinned process reads its own threads as
// well as any.
TEST(JobThreads, FourThreadsOnOneCoreAreSeenStarvedByTheirOwnReadings) {
  if (!this_thread_core_times()) GTEST_SKIP() << "this kernel keeps no run-queue times of threads";
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int seen = 0, threads = 0;
  std::optional<CoreTimes> team;
  std::optional<double> share_now;
  std::optional<ThreadChoice> choice;
  std::vector<int> asked;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = usable_cores();
    threads = threads_for_job(4, seen);
    team = probe_threads(4, kProbeSpan);
    share_now = team_share_now(4);
    // The decision on real readings of this core, for a team of four as if four cores were usable.
    JobThreads jobs;
    choice = jobs.choose(4, 4, [&](int n, std::chrono::milliseconds span) {
      asked.push_back(n);
      return probe_threads(n, span);
    });
  });
  pinned.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(threads, 1);
  ASSERT_TRUE(team.has_value());
  // The one core ran them one at a time (time the host takes from a virtual core counts as
  // neither theirs nor a wait, so no figure of the span's length is asserted).
  EXPECT_GT(team->ready_s(), 0);
  EXPECT_LT(team->share(), 0.5);
  // So crowded that the worker's waits would spin only briefly.
  ASSERT_TRUE(share_now.has_value());
  EXPECT_LT(*share_now, kHeldTheirCores);
  EXPECT_TRUE(team_starved(4, *share_now));
  // One core's worth at most together: the longer look, and the rule's choice on its readings
  // (one thread alone on that core, however much of it the machine leaves it).
  ASSERT_TRUE(choice.has_value());
  ASSERT_TRUE(choice->team_share.has_value());
  EXPECT_TRUE(team_starved(4, *choice->team_share));
  EXPECT_EQ(asked, (std::vector<int>{4, 4, 1}));
  ASSERT_TRUE(choice->alone_share.has_value());
  EXPECT_EQ(choice->threads, *choice->alone_share >= 1.5 * *choice->team_share ? 1 : 4);
}

}  // namespace
}  // namespace murmex_whisper
