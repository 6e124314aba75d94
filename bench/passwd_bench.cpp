// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's benchmarks, and the in-process helper of the comparison script.
//
//   passwd_bench [--benchmark_...]       the Google Benchmark run, in a sandbox of its own
//   passwd_bench sandbox -- CMD [ARG...] runs CMD in a new sandbox and returns its status
//   passwd_bench fixture OP N            writes OP's fixture of size N (inside a sandbox)
//   passwd_bench time OP N REPS          times OP REPS times on a fresh fixture; one JSON line
//   passwd_bench pair OP1 OP2 N REPS [OP...]
//                                        times OP1 and OP2 in turn on OP1's fixture, and any
//                                        further OP (one that changes nothing) after them in
//                                        each round; one JSON line
//   passwd_bench probe OP N              (internal) runs OP once; peak RSS and heap
//
// Every command that writes refuses to run outside a private mount namespace whose /etc is an
// overlay and whose /mnt is a tmpfs.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "libpasswd.h"
#include "ops.hpp"
#include "support/fixtures.hpp"
#include "support/heap_meter.hpp"
#include "support/proc_scan.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace bench {
namespace {

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The peak resident set of this process's own memory. Not getrusage's ru_maxrss: across exec it
// keeps the high mark of the process image that was replaced, here the parent's fixture.
long maxrss_kib() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return -1;
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Runs `op` once and returns the heap's growth at its high point.
long long heap_of_one_run(const Op& op, int n) {
  if (op.before != nullptr) op.before(n);
  heap_reset_peak();
  const long long base = heap_live();
  op.run(n);
  const long long grown = heap_peak() - base;
  if (op.after != nullptr) op.after(n);
  return grown;
}

struct Probe {
  long maxrss_kib = -1;
  long long heap = -1;
};

// A fresh process of this program runs `op` once on the fixture as it is now.
Probe probe(const Op& op, int n) {
  Probe result;
  if (op.before != nullptr) op.before(n);
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  const std::string size = std::to_string(n);
  char* argv[] = {const_cast<char*>("passwd_bench"), const_cast<char*>("probe"),
                  const_cast<char*>(op.name), const_cast<char*>(size.c_str()), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fd[1]);
  if (spawned == 0) {
    char text[128] = {};
    const ssize_t got = read(pipe_fd[0], text, sizeof text - 1);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      (void)std::sscanf(text, "%ld %lld", &result.maxrss_kib, &result.heap);
    }
  }
  close(pipe_fd[0]);
  if (op.after != nullptr) op.after(n);
  return result;
}

void run_benchmark(benchmark::State& state, const Op* op) {
  const int n = static_cast<int>(state.range(0));
  op->files(n);
  if (op->memory != nullptr) op->memory(n);
  for (auto _ : state) {
    if (op->before != nullptr) {
      state.PauseTiming();
      op->before(n);
      state.ResumeTiming();
    }
    op->run(n);
    if (op->after != nullptr) {
      state.PauseTiming();
      op->after(n);
      state.ResumeTiming();
    }
  }
  state.counters["heap_B"] = static_cast<double>(heap_of_one_run(*op, n));
  if (op->rss_probe) {
    const Probe p = probe(*op, n);
    state.counters["maxrss_KiB"] = static_cast<double>(p.maxrss_kib);
  }
}

// Concurrent creators: `creators` threads at once create kCreatorBatch new operator accounts
// between them (each as "create" makes one: home, "admin", no history or level), on a database
// of 10 accounts. The batch is the same at every number of creators, so the database grows alike
// and the throughputs compare. Untimed: the deletion of the batch after each round.
constexpr int kCreatorBatch = 16;

std::string creator_account(int creator, int i) {
  return "cr" + std::to_string(creator) + "x" + std::to_string(i);
}

void run_creators(benchmark::State& state) {
  const int creators = static_cast<int>(state.range(0));
  const int each = kCreatorBatch / creators;
  write_accounts(10);
  const std::string hash = sha512_hash(0);
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::latch start(creators);
    std::vector<std::thread> threads;
    for (int c = 0; c < creators; ++c) {
      threads.emplace_back([&, c] {
        start.arrive_and_wait();
        for (int i = 0; i < each; ++i) {
          const std::string name = creator_account(c, i);
          if (passwd_add_user_with_groups(name.c_str(), hash.c_str(), nullptr, 0, 1, 0, nullptr,
                                          0) != 0) {
            ++failed;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    state.PauseTiming();
    for (int c = 0; c < creators; ++c) {
      for (int i = 0; i < each; ++i) {
        if (passwd_delete_user(creator_account(c, i).c_str()) != 0) ++failed;
      }
    }
    if (failed != 0) {
      std::fprintf(stderr, "creators: %d calls failed\n", failed.load());
      std::exit(1);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCreatorBatch);
}

// `iterations` 0: as many as Google Benchmark needs, three times over, reporting the median of
// the three; otherwise exactly that many, once (the slow sizes).
void register_one(const char* name, int n, int iterations) {
  const Op* op = find_op(name);
  auto* b = benchmark::RegisterBenchmark(name, run_benchmark, op)
                ->Arg(n)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
  if (iterations > 0) {
    b->Iterations(iterations);
  } else {
    b->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  }
}

void register_all() {
  // Account databases: libuser's creation grows with the square of the accounts, so the large
  // sizes get a fixed, small number of iterations.
  for (const char* name : {"create", "floor_create", "delete", "floor_delete"}) {
    register_one(name, 10, 0);
    register_one(name, 1000, 20);
    register_one(name, 10000, 2);
  }
  // A password change reads the account files but searches no free id: every size is quick.
  for (const char* name : {"password", "floor_password", "aging", "floor_aging"}) {
    for (int n : {10, 1000, 10000}) register_one(name, n, 0);
  }
  for (const char* name : {"history_record", "history_trim", "history_copy_floor", "history_check",
                           "history_check_plain", "priv_rewrite", "priv_copy_floor",
                           "priv_append"}) {
    for (int n : {1000, 10000, 100000}) register_one(name, n, 0);
  }
  for (int creators : {1, 4, 16}) {
    benchmark::RegisterBenchmark("creators", run_creators)
        ->Arg(creators)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  register_one("account_lock", 10, 0);
  register_one("proc_scan", 10, 0);
  register_one("enumerate", 100000, 0);
  register_one("hash_md5", 0, 0);
  register_one("hash_sha512", 0, 0);
  register_one("cipher", 1024, 0);
  register_one("cipher", 1024 * 1024, 0);
}

int usage() {
  std::fprintf(stderr,
               "usage: passwd_bench [--benchmark_...]\n"
               "       passwd_bench sandbox -- CMD [ARG...]\n"
               "       passwd_bench fixture OP N\n"
               "       passwd_bench time OP N REPS\n"
               "       passwd_bench pair OP1 OP2 N REPS [OP...]\n");
  return 2;
}

const Op* op_or_exit(const char* name) {
  const Op* op = find_op(name);
  if (op == nullptr) {
    std::fprintf(stderr, "no operation %s\n", name);
    std::exit(2);
  }
  return op;
}

int command_sandbox(int argc, char** argv) {
  if (argc < 1) return usage();
  if (!enter_sandbox()) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  (void)waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double run_timed(const Op& op, int n) {
  if (op.before != nullptr) op.before(n);
  const double t0 = now_ns();
  op.run(n);
  const double t = now_ns() - t0;
  if (op.after != nullptr) op.after(n);
  return t;
}

void print_times(const Op& op, int n, const std::vector<double>& times) {
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("\"op\": \"%s\", \"n\": %d, \"reps\": %zu, \"median_ns\": %.0f, \"mean_ns\": %.0f, "
              "\"min_ns\": %.0f",
              op.name, n, times.size(), median(times), sum / static_cast<double>(times.size()),
              *std::min_element(times.begin(), times.end()));
  if (std::strcmp(op.name, "floor_create") == 0) {
    std::printf(", \"phases_mean_ns\": {");
    for (int p = 0; p < static_cast<int>(CreatePhase::Count); ++p) {
      std::printf("%s\"%s\": %.0f", p == 0 ? "" : ", ", phase_name(static_cast<CreatePhase>(p)),
                  floor_phases().ns[p] / static_cast<double>(times.size()));
    }
    std::printf("}");
  }
  if (std::strcmp(op.name, "proc_scan") == 0) std::printf(", \"processes\": %d", processes_seen());
}

// `first` and `second` in turn on the same fixture (the first's), so that both see the same
// machine: a slower minute slows both alike; each of `also` (operations that change nothing)
// after them in every round. One warm-up run of each first.
int command_pair(const Op& first, const Op& second, const std::vector<const Op*>& also, int n,
                 int reps) {
  first.files(n);
  if (first.memory != nullptr) first.memory(n);
  if (second.memory != nullptr) second.memory(n);
  (void)run_timed(first, n);
  (void)run_timed(second, n);
  for (const Op* op : also) (void)run_timed(*op, n);
  floor_phases() = CreatePhases{};
  std::vector<double> a, b;
  std::vector<std::vector<double>> more(also.size());
  for (int i = 0; i < reps; ++i) {
    a.push_back(run_timed(first, n));
    b.push_back(run_timed(second, n));
    for (size_t k = 0; k < also.size(); ++k) more[k].push_back(run_timed(*also[k], n));
  }
  std::printf("{\"first\": {");
  print_times(first, n, a);
  std::printf("}, \"second\": {");
  print_times(second, n, b);
  std::printf("}, \"also\": [");
  for (size_t k = 0; k < also.size(); ++k) {
    std::printf("%s{", k == 0 ? "" : ", ");
    print_times(*also[k], n, more[k]);
    std::printf("}");
  }
  std::printf("], \"ratio_of_medians\": %.4f}\n", median(a) / median(b));
  return 0;
}

int command_time(const Op& op, int n, int reps) {
  op.files(n);
  if (op.memory != nullptr) op.memory(n);
  (void)run_timed(op, n);  // warm-up
  floor_phases() = CreatePhases{};
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) times.push_back(run_timed(op, n));
  std::printf("{");
  print_times(op, n, times);
  std::printf("}\n");
  return 0;
}

int command_probe(const Op& op, int n) {
  require_sandbox();
  if (op.memory != nullptr) op.memory(n);
  heap_reset_peak();
  const long long base = heap_live();
  op.run(n);
  std::printf("%ld %lld\n", maxrss_kib(), heap_peak() - base);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (argc >= 2 && std::strcmp(argv[1], "sandbox") == 0) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) return usage();
    return command_sandbox(argc - 3, argv + 3);
  }
  if (argc >= 2 && std::strcmp(argv[1], "fixture") == 0) {
    if (argc != 4) return usage();
    require_sandbox();
    op_or_exit(argv[2])->files(std::atoi(argv[3]));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "time") == 0) {
    if (argc != 5) return usage();
    require_sandbox();
    return command_time(*op_or_exit(argv[2]), std::atoi(argv[3]), std::max(1, std::atoi(argv[4])));
  }
  if (argc >= 2 && std::strcmp(argv[1], "pair") == 0) {
    if (argc < 6) return usage();
    require_sandbox();
    std::vector<const Op*> also;
    for (int i = 6; i < argc; ++i) also.push_back(op_or_exit(argv[i]));
    return command_pair(*op_or_exit(argv[2]), *op_or_exit(argv[3]), also, std::atoi(argv[4]),
                        std::max(1, std::atoi(argv[5])));
  }
  if (argc >= 2 && std::strcmp(argv[1], "probe") == 0) {
    if (argc != 4) return usage();
    return command_probe(*op_or_exit(argv[2]), std::atoi(argv[3]));
  }

  // Before any thread exists, and only once: a run started inside a sandbox stays in it.
  if (!inside_sandbox() && !enter_sandbox()) return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return usage();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
