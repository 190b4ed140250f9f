// Micro-benchmarks of the daemons' hot functions: arbiterd's evaluation of
// one input set (with and without taking its view of the rule cache),
// beacond's lamp frame encoding and discovery record parsing. Each prints
// one table row (median of the repetitions) on standard output.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_installation.h"
#include "bench_table.h"
#include "daemon_log.h"
#include "lamp_discovery.h"
#include "lamp_payloads.h"
#include "rule_config_reader.h"
#include "rule_snapshot.h"
#include "ruler.h"
#include "statehub_standin.h"
#include "wire_protocol.h"

// Every C++ allocation of the process is counted, with its bytes, so a
// benchmark can say how many one iteration makes and how large they are.
namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_allocated_bytes{0};
// Those of the calling thread alone, for a benchmark whose peer (an
// in-process stand-in) allocates on threads of its own.
thread_local uint64_t t_allocations = 0;

void count(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  ++t_allocations;
}

void* counted(size_t size) {
  count(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  count(size);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Allocations and their bytes per iteration, reported as counters.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state)
      : state_(state), start_(g_allocations.load()), start_bytes_(g_allocated_bytes.load()) {}
  ~AllocationCounter() {
    state_.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - start_),
                                                   benchmark::Counter::kAvgIterations);
    state_.counters["bytes"] = benchmark::Counter(static_cast<double>(g_allocated_bytes.load() - start_bytes_),
                                                  benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
  uint64_t start_bytes_;
};

// A started Ruler whose rule cache holds `rules` rules, fetched from an
// in-process statehub stand-in; the probe lamp already shows its state, so
// an evaluation publishes nothing.
struct RulerBed {
  statehub::StandIn hub;
  std::unique_ptr<Ruler> ruler;

  explicit RulerBed(unsigned rules) : hub(installation(rules)) {
    if (!hub.start("127.0.0.1:0")) std::abort();
    ruler = std::make_unique<Ruler>();
    ruler->start(grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials()));
  }
  static statehub::Installation installation(unsigned rules) {
    statehub::Installation inst;
    *inst.mutable_rules() = bench::rule_map(rules);
    *inst.mutable_current_states() = bench::lamp_states(rules, bench::kProbeOn);
    return inst;
  }
};

void BM_RuleEvaluation(benchmark::State& state) {
  const unsigned rules = static_cast<unsigned>(state.range(0));
  RulerBed bed(rules);
  const qx7::InputStateList inputs = bench::inputs(true);
  if (!bed.ruler->update_luminous_state(inputs).ok() || !bed.hub.calls("SetLuminousStates").empty()) {
    state.SkipWithError("the evaluation failed or published");
    return;
  }
  AllocationCounter allocations(state);
  for (auto _ : state) {
    Result<> r = bed.ruler->update_luminous_state(inputs);
    benchmark::DoNotOptimize(r);
  }
  state.counters["rules"] = rules;
}

// An evaluation that publishes every lamp of the off-rule installation
// (each input set flips the probe lamp, and every other lamp's false off
// rule sends its 0 again), with its SetLuminousStates call to an
// in-process stand-in. The allocations counted are those of the evaluating
// thread: the output's entries are built once, and nothing on the way to
// statehub may copy them.
constexpr unsigned kPublishedLamps = 1000;

void BM_RulePublication(benchmark::State& state) {
  statehub::Installation inst;
  *inst.mutable_rules() = bench::off_rule_map(kPublishedLamps);
  *inst.mutable_current_states() = bench::off_lamp_states(kPublishedLamps, bench::kProbeOff);
  statehub::StandIn hub(inst);
  if (!hub.start("127.0.0.1:0")) std::abort();
  Ruler ruler;
  ruler.start(grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials()));
  const qx7::InputStateList inputs[2] = {bench::inputs(false), bench::inputs(true)};
  bool on = false;
  if (!ruler.update_luminous_state(inputs[on = !on]).ok() ||
      hub.set_state_requests("SetLuminousStates").at(0).lamp_luminous_states().states_size() !=
          static_cast<int>(kPublishedLamps)) {
    state.SkipWithError("the evaluation failed or did not publish every lamp");
    return;
  }
  const uint64_t start = t_allocations;
  for (auto _ : state) {
    Result<> r = ruler.update_luminous_state(inputs[on = !on]);
    benchmark::DoNotOptimize(r);
    // The stand-in records every call: keep its memory flat.
    state.PauseTiming();
    hub.clear_calls();
    state.ResumeTiming();
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(t_allocations - start), benchmark::Counter::kAvgIterations);
}

// What an evaluation pays for its view of the rule cache: the rules and the
// lamp states of one moment, whatever their size.
void BM_RuleCacheView(benchmark::State& state) {
  const unsigned rules = static_cast<unsigned>(state.range(0));
  statehub::StandIn hub(RulerBed::installation(rules));
  if (!hub.start("127.0.0.1:0")) std::abort();
  RuleConfigReader cache(grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials()),
                         {qx7::NOTIFY_CONFIG_UPDATE, qx7::NOTIFY_LAMP_LUMINOUS_STATE});
  if (cache.view().rules->lists.size() != rules) {
    state.SkipWithError("the cache did not fetch the rules");
    return;
  }
  AllocationCounter allocations(state);
  for (auto _ : state) {
    RuleConfigReader::View view = cache.view();
    benchmark::DoNotOptimize(view);
  }
  state.counters["rules"] = rules;
}

// The rule cache's rebuild of its lamp states when statehub reports: the
// report (1000 lamps) with every pending publication laid over it, here 500
// publications of the same 1000 lamps (a statehub whose reports lag behind
// a fast stream of input sets). The table must stay the size of the lamps.
constexpr unsigned kRebuildLamps = 1000;
constexpr unsigned kRebuildLayers = 500;

void BM_LampStateRebuild(benchmark::State& state) {
  const LampStateSnapshot report(bench::off_lamp_states(kRebuildLamps, bench::kProbeOff));
  std::vector<qx7::LampLuminousStates> publications;
  for (unsigned i = 0; i < kRebuildLayers; ++i) {
    publications.push_back(bench::off_lamp_states(kRebuildLamps, i % 2 ? bench::kProbeOn : bench::kProbeOff));
  }
  std::vector<const qx7::LampLuminousStates*> layers;
  for (const auto& p : publications) layers.push_back(&p);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    LampStateSnapshot rebuilt = report.merged(layers);
    benchmark::DoNotOptimize(rebuilt);
  }
}

qx7::LuminousPattern simple_pattern() { return bench::patterns().patterns().at(bench::kProbeOn); }

qx7::LuminousPattern raw_pattern() {
  qx7::LuminousPattern p = simple_pattern();
  p.set_data(std::string("\x02\x04\xff\x00\x00\x00\x00\xff\x00\xfa", 10));
  return p;
}

// Frame 28 (simple pattern) or 26 (raw bytes): payload and header bytes.
void BM_LuminousFrameEncode(benchmark::State& state) {
  const qx7::LuminousPattern pattern = state.range(0) == 28 ? simple_pattern() : raw_pattern();
  AllocationCounter allocations(state);
  for (auto _ : state) {
    LuminousFrame frame = build_luminous_frame(bench::kProbeLamp, pattern, 1);
    auto header = make_frame_header(frame.type, frame.size).encode();
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(header);
  }
}

void BM_DiscoveryRecordParse(benchmark::State& state) {
  LampFields fields;
  fields.lamp_id = 3;
  fields.lamp_lla = "fe80::11";
  fields.mac = "02:00:00:00:00:01";
  fields.connection_type = 1;
  fields.firmware_version = "1.4.1";
  const DiscoveryRecord sent = make_lamp_discovery_record(kRecordImLamp, LampRecord::make(fields));
  AllocationCounter allocations(state);
  for (auto _ : state) {
    std::optional<DiscoveryRecord> got = read_imlamp(sent.bytes.data(), sent.bytes.size());
    LampRecord lamp = got->lamp_record();
    std::string lla = lamp.lamp_lla();
    std::string mac = lamp.mac();
    benchmark::DoNotOptimize(lamp.lamp_id());
    benchmark::DoNotOptimize(lla);
    benchmark::DoNotOptimize(mac);
  }
}

BENCHMARK(BM_RuleEvaluation)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuleCacheView)->Arg(10)->Arg(10000);
BENCHMARK(BM_LampStateRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulePublication)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuminousFrameEncode)->Arg(28)->Arg(26);
BENCHMARK(BM_DiscoveryRecordParse);

// Progress on standard error; one row per benchmark (its median) on
// standard output once all have run.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        failed_ = true;
        continue;
      }
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      std::fprintf(stderr, "%s: %.3f %s\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime(),
                   benchmark::GetTimeUnitString(run.time_unit));
      medians_.push_back(run);
    }
  }

  void Finalize() override {
    for (const Run& run : medians_) row(run);
  }

  bool failed() const { return failed_; }

 private:
  static double nanoseconds(const Run& run) {
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  static double counter(const Run& run, const char* name) {
    auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : static_cast<double>(it->second);
  }

  void row(const Run& run) {
    const std::string name = run.run_name.function_name;
    const double ns = nanoseconds(run);
    const double allocs = counter(run, "allocs");
    const std::string figure = bench::micros(ns) + ", " + bench::number(allocs, 1) + " allocations";
    if (name == "BM_RuleEvaluation" || name == "BM_RuleCacheView") {
      const unsigned rules = static_cast<unsigned>(counter(run, "rules"));
      const bool whole = name == "BM_RuleEvaluation";
      if (whole) evaluation_[rules] = {ns, allocs};
      std::string goal;
      if (whole && rules == 1000) {
        const bool fast = ns < 50e3;
        // No allocation per rule: the count (an average) does not grow by one
        // from 10 to 1000 rules.
        const bool flat = evaluation_.count(10) && allocs < evaluation_[10].second + 1;
        goal = std::string("< 50 µs: ") + (fast ? "met" : "NOT met") + "; no allocation per rule: " +
               (flat ? "met" : "NOT met");
      }
      bench::print_row(std::string(whole ? "arbiterd evaluation of one input set (view + walk), "
                                         : "arbiterd view of the rule cache alone, ") +
                           std::to_string(rules) + " rules",
                       figure, "", "", goal);
    } else if (name == "BM_RulePublication") {
      // One allocation an entry (the output map's node) and a few for the
      // call; a copy of the output would add one an entry.
      const double per_lamp = allocs / kPublishedLamps;
      bench::print_row("arbiterd evaluation publishing " + std::to_string(kPublishedLamps) +
                           " lamps (walk + SetLuminousStates to an in-process stand-in)",
                       bench::micros(ns) + ", " + bench::number(allocs, 1) + " allocations on its thread (" +
                           bench::number(per_lamp, 2) + " a lamp)",
                       "", "", std::string("< 1.5 allocations a lamp (no copy of the entries): ") +
                                   (per_lamp < 1.5 ? "met" : "NOT met"));
    } else if (name == "BM_LampStateRebuild") {
      const double bytes = counter(run, "bytes");
      // A table at least a quarter full: 4 slots of 12 bytes a lamp at most.
      const bool small = bytes <= 48.0 * kRebuildLamps;
      bench::print_row("arbiterd rebuild of the lamp states: report of " + std::to_string(kRebuildLamps) +
                           " lamps under " + std::to_string(kRebuildLayers) + " pending publications of " +
                           std::to_string(kRebuildLamps) + " lamps",
                       bench::millis(ns) + ", " + bench::number(allocs, 1) + " allocations of " +
                           bench::number(bytes / 1024.0, 1) + " KiB",
                       "", "", std::string("<= 48 bytes a lamp: ") + (small ? "met" : "NOT met"));
    } else if (name == "BM_LuminousFrameEncode") {
      bench::print_row("beacond frame " + run.run_name.args + " encode (payload + header)", figure);
    } else if (name == "BM_DiscoveryRecordParse") {
      bench::print_row("beacond discovery record parse (94 bytes)", figure);
    }
  }

  std::vector<Run> medians_;
  std::map<unsigned, std::pair<double, double>> evaluation_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // As in the daemons, lines above the mask (the per-rule DEBUG lines) are
  // dropped by syslog before any formatting; here the per-evaluation INFO
  // line is dropped too, since no syslog daemon listens.
  open_log("hot_paths_bench", 0, LOG_USER, LOG_NOTICE);
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string only_aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), only_aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 64;
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return table.failed() ? 1 : 0;
}
