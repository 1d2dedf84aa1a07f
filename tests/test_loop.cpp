// The request loop: in process with commands the test holds and releases
// (so "queued" and "running" are exact states, not timing guesses), and end
// to end against the built tessel-extractd over pipes.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

#include "service.hpp"
#include "support/alloc_counter.hpp"
#include "support/document_tree.hpp"
#include "support/subprocess.hpp"

using namespace tessel;
using namespace std::chrono_literals;
using tessel::test::FdLineReader;
using tessel::test::Subprocess;
using Json = nlohmann::json;

namespace {

// The fixed fields are set after the caller's, so they win over a field of the same name. dump
// escapes line breaks inside strings, so a request stays on one line whatever text it carries.
std::string request(std::string_view id, std::string_view command, const Json& fields = Json::object()) {
  Json line = fields;
  line["version"] = 1;
  line["requestId"] = id;
  line["command"] = command;
  return line.dump();
}

std::string tokenize(std::string_view id, std::string_view text) { return request(id, "tokenize_text", {{"text", text}}); }
std::string cancel(std::string_view id, std::string_view target) {
  return request(id, "cancel", {{"targetRequestId", target}});
}
std::string shutdown(std::string_view id) { return request(id, "shutdown"); }

// A missing line becomes a plain string and a malformed one a discarded value. Neither equals an
// expected object, so the comparison in the test fails and prints what came instead of throwing
// here.
Json parse(const std::optional<std::string>& line) {
  if (!line) return Json("(no line)");
  return Json::parse(*line, nullptr, false);
}

// Answers are compared as parsed objects, so the order of keys in the line does not matter to
// tests that use this.
Json ok_answer(std::string_view id, const Json& result) {
  return Json{{"version", 1}, {"requestId", id}, {"ok", true}, {"result", result}};
}

Json error_answer(std::string_view id, std::string_view code, std::string_view message) {
  return Json{{"version", 1}, {"requestId", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

Json cancelled_answer(std::string_view id) { return error_answer(id, "cancelled", "Request was cancelled by the client."); }
// The empty "bi" mirrors what Workbench::run puts in its result; change the two together.
Json echo_answer(std::string_view id, std::string_view text) { return ok_answer(id, {{"bi", ""}, {"uni", text}}); }

// Stands in for the work functions. tokenize_text with text
//   "hold:<tag>"      runs until released or cancelled; gives nothing when cancelled,
//   "stubborn:<tag>"  runs until released and never looks at the flag,
//   "throw"           throws,
// and anything else answers at once with the text as "uni".
class Workbench {
 public:
  // The returned function keeps a pointer to this Workbench, so the bench must outlive the Service
  // that calls it. Tests declare the bench first, which makes the Service's destructor join its
  // thread before the bench goes.
  CommandRunner runner() {
    return [this](const Command& command, const CancelFlag& flag) { return run(command, flag); };
  }

  // Waits until the command with this text runs.
  bool wait_started(const std::string& text) {
    // The predicate is checked before the first wait, so a command that has already begun counts
    // at once. After ten seconds the result is false, and the test fails instead of hanging.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return started_.count(text) > 0; });
  }

  void release_all() {
    std::lock_guard lock(mutex_);
    // This stays set for the life of the bench, so commands with "hold:" or "stubborn:" that start
    // later pass straight through as well.
    release_all_ = true;
    changed_.notify_all();
  }
  void release(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The text is remembered, so a release that comes before its command starts is not lost.
    released_.insert(text);
    changed_.notify_all();
  }

  bool ran(const std::string& text) {
    std::lock_guard lock(mutex_);
    // True from the moment the command was entered, whether or not it has returned. A request
    // dropped or cancelled in the queue never gets here, which is how tests prove that it did not
    // run.
    return started_.count(text) > 0;
  }
  size_t returned() {
    std::lock_guard lock(mutex_);
    return returned_;
  }

 private:
  CommandOutcome run(const Command& command, const CancelFlag& flag) {
    // std::get throws for every other kind of command, so tests with a bench may send only
    // tokenize_text as work.
    const std::string text = std::get<TokenizeText>(command).text;
    {
      // The start is recorded in a scope of its own because the mutex is not recursive and is
      // locked again below. It also comes before the throw, so throwing commands count as started.
      std::lock_guard lock(mutex_);
      started_.insert(text);
      changed_.notify_all();
    }
    if (text == "throw") throw std::runtime_error("boom");
    const bool hold = text.rfind("hold:", 0) == 0;
    const bool stubborn = text.rfind("stubborn:", 0) == 0;
    if (hold || stubborn) {
      // The wait gives up the lock for each millisecond it sleeps, which lets release and
      // release_all in while the command is held.
      std::unique_lock lock(mutex_);
      // The flag has no wake-up of its own; look at it every millisecond.
      auto released = [&] { return release_all_ || released_.count(text) > 0; };
      while (!released() && !(hold && is_cancelled(flag))) changed_.wait_for(lock, 1ms);
      // Counted for released and for cancelled commands alike, so a test can check that running
      // work really came back. A command that throws is not counted.
      ++returned_;
      // The flag is read once more after the loop, so a "hold:" command that was both released and
      // cancelled ends as cancelled.
      if (hold && is_cancelled(flag)) return std::nullopt;
    } else {
      std::lock_guard lock(mutex_);
      ++returned_;
    }
    return result_json(TokenizedStrings{"", text});
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multiset<std::string> started_;
  std::set<std::string> released_;
  bool release_all_ = false;
  size_t returned_ = 0;
};

// run_service on its own thread, fed and read through pipes.
class Service {
 public:
  // The test keeps the write end of the input and the read end of the output; the thread gets the
  // other two and closes them. SIGPIPE is ignored for the whole process, so a write to a closed
  // pipe returns an error instead of killing the test run.
  Service(size_t workers, CommandRunner runner, ResponseEncoder encoder = encode_response) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // With O_CLOEXEC a program started while these pipes are open does not inherit them. An
    // inherited write end would keep the end of file from ever being seen.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    input_ = in[1];
    output_ = FdLineReader(out[0]);
    // The thread uses status_ and done_, which are declared after thread_. That works because it
    // is started in the constructor's body, when every member has been initialised.
    thread_ = std::thread([this, in_fd = in[0], out_fd = out[1], workers, runner = std::move(runner),
                           encoder = std::move(encoder)] {
      // The descriptors are closed only after the loop has returned. Closing the output is what
      // gives the reading side its end of file, so rest() cannot finish before run_service has.
      status_ = run_service(in_fd, out_fd, ServiceOptions{workers, runner, encoder});
      ::close(in_fd);
      ::close(out_fd);
      done_ = true;
    });
  }
  ~Service() {
    // End of input makes the loop stop and flag its running commands, so "hold:" commands need no
    // release before the join. A "stubborn:" command ignores the flag and must be released before
    // the Service goes out of scope.
    close_input();
    if (thread_.joinable()) thread_.join();
  }

  void send(const std::string& line) {
    std::string bytes = line + "\n";
    // A failed ASSERT leaves only this function, not the test that called it; the test goes on
    // with the failure recorded.
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Json next() { return parse(output_.read_line(10s)); }
  std::vector<Json> next(size_t count) {
    std::vector<Json> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back(next());
    return lines;
  }
  // Every line up to the end of the output, which comes once run_service returned.
  std::vector<Json> rest() {
    // Call this only after shutdown or close_input, since it reads until the end of file. The eof
    // check tells a real end from a reader that gave up after ten seconds.
    std::vector<Json> lines;
    for (auto& line : output_.read_until_eof(10s)) lines.push_back(Json::parse(line, nullptr, false));
    EXPECT_TRUE(output_.eof());
    return lines;
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    // The -1 makes a second call harmless; the destructor calls this again after a test has closed
    // the input itself.
    input_ = -1;
  }
  // With the read end gone, the service's next write fails, which is how a test plays a client
  // that has vanished.
  void close_output() { output_.close(); }
  // Waits for run_service to return; its exit status.
  int finish() {
    // The join also makes the plain int status_ safe to read from this thread. Call it once, and
    // only when the loop has a reason to end; the destructor then finds nothing left to join.
    thread_.join();
    EXPECT_TRUE(done_);
    return status_;
  }

 private:
  int input_ = -1;
  FdLineReader output_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int status_ = -1;
};

// For answers that come from different workers, whose order is not fixed.
bool contains(const std::vector<Json>& lines, const Json& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

}  // namespace

// ---- The loop in process -----------------------------------------------------

TEST(LoopInProcess, CancelOfQueuedRequestAnswersTargetBeforeTheCancel) {
  Workbench bench;
  // Two workers and two held commands fill the pool, so whatever is sent next can only be in the
  // queue. Most tests below are built on this.
  Service service(2, bench.runner());
  service.send(tokenize("a", "hold:a"));
  service.send(tokenize("b", "hold:b"));
  ASSERT_TRUE(bench.wait_started("hold:a"));
  ASSERT_TRUE(bench.wait_started("hold:b"));
  service.send(tokenize("q", "never"));
  service.send(cancel("c", "q"));
  EXPECT_EQ(service.next(), cancelled_answer("q"));
  EXPECT_EQ(service.next(), ok_answer("c", {{"cancelled", true}}));
  bench.release_all();
  // Both workers are let go at the same moment, so either answer may come first.
  auto finished = service.next(2);
  EXPECT_TRUE(contains(finished, echo_answer("a", "hold:a")));
  EXPECT_TRUE(contains(finished, echo_answer("b", "hold:b")));
  service.send(shutdown("s"));
  EXPECT_EQ(service.rest(), std::vector<Json>{ok_answer("s", {{"shutdown", true}})});
  EXPECT_FALSE(bench.ran("never"));
  EXPECT_EQ(service.finish(), 0);
}

TEST(LoopInProcess, CancelOfRunningRequestIsAnsweredAtOnce) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("watcher", "hold:w"));
  service.send(tokenize("ignorer", "stubborn:i"));
  ASSERT_TRUE(bench.wait_started("hold:w"));
  ASSERT_TRUE(bench.wait_started("stubborn:i"));
  // A work function that sees the flag ends as cancelled.
  service.send(cancel("c1", "watcher"));
  // The order is the reverse of the queued case: a running target answers only when its work
  // returns, so the cancel's own answer comes first.
  EXPECT_EQ(service.next(), ok_answer("c1", {{"cancelled", true}}));
  EXPECT_EQ(service.next(), cancelled_answer("watcher"));
  // One that does not look at it finishes with its normal result.
  service.send(cancel("c2", "ignorer"));
  EXPECT_EQ(service.next(), ok_answer("c2", {{"cancelled", true}}));
  bench.release_all();
  EXPECT_EQ(service.next(), echo_answer("ignorer", "stubborn:i"));
  // Answered requests, and ids never seen, are not found.
  service.send(cancel("c3", "ignorer"));
  service.send(cancel("c4", "nobody"));
  EXPECT_EQ(service.next(), ok_answer("c3", {{"cancelled", false}}));
  EXPECT_EQ(service.next(), ok_answer("c4", {{"cancelled", false}}));
}

TEST(LoopInProcess, TwoQueuedRequestsWithOneIdBothEndCancelled) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("h1", "hold:1"));
  service.send(tokenize("h2", "hold:2"));
  ASSERT_TRUE(bench.wait_started("hold:1"));
  ASSERT_TRUE(bench.wait_started("hold:2"));
  service.send(tokenize("d", "first"));
  service.send(tokenize("d", "second"));
  service.send(cancel("c", "d"));
  // The first queued item goes at once; the flag that was set is the second's.
  EXPECT_EQ(service.next(), cancelled_answer("d"));
  EXPECT_EQ(service.next(), ok_answer("c", {{"cancelled", true}}));
  bench.release_all();
  auto finished = service.next(3);
  // The second "d" is answered when a worker takes it up after the release, and finds its flag set
  // before running anything. Its place among the two held answers is open, so all three are read
  // before any is checked.
  EXPECT_TRUE(contains(finished, cancelled_answer("d")));
  EXPECT_TRUE(contains(finished, echo_answer("h1", "hold:1")));
  EXPECT_TRUE(contains(finished, echo_answer("h2", "hold:2")));
  EXPECT_FALSE(bench.ran("first"));
  EXPECT_FALSE(bench.ran("second"));
}

TEST(LoopInProcess, FinishedRequestLeavesANewerOneWithItsIdCancellable) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("d", "stubborn:old"));
  service.send(tokenize("h", "hold:h"));
  ASSERT_TRUE(bench.wait_started("stubborn:old"));
  ASSERT_TRUE(bench.wait_started("hold:h"));
  service.send(tokenize("d", "hold:new"));  // queued behind both workers
  // Only this one is released; "hold:h" keeps its worker. The single free worker may or may not
  // have taken the newer "d" by the time the cancel is read.
  bench.release("stubborn:old");
  EXPECT_EQ(service.next(), echo_answer("d", "stubborn:old"));
  // The older "d" leaving must not take the newer one's entry with it:
  // queued or already running, the newer one is found and cancelled.
  service.send(cancel("c", "d"));
  // A queued target is answered before its cancel and a running one after it, so both orders are
  // accepted.
  auto answers = service.next(2);
  EXPECT_TRUE(contains(answers, ok_answer("c", {{"cancelled", true}})));
  EXPECT_TRUE(contains(answers, cancelled_answer("d")));
  bench.release_all();
  EXPECT_EQ(service.next(), echo_answer("h", "hold:h"));
}

// Thousands of requests in flight at once, cancelled in a scrambled order:
// every queued one is found by its cancel exactly once, and every answered
// or cancelled one is found no more.
TEST(LoopInProcess, EveryOneOfManyQueuedRequestsIsFoundByItsCancel) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("h1", "hold:1"));
  service.send(tokenize("h2", "hold:2"));
  ASSERT_TRUE(bench.wait_started("hold:1"));
  ASSERT_TRUE(bench.wait_started("hold:2"));
  const size_t count = 3000;
  // Both workers are held, so all of these stay queued and none is answered until release_all.
  for (size_t i = 0; i < count; ++i) service.send(tokenize("q" + std::to_string(i), "v" + std::to_string(i)));
  // Every third request, in an order unrelated to the queue's.
  std::vector<size_t> cancelled;
  // For i = 3 this gives 23757 % 3000 = 2757, already a multiple of three. As 7919 shares no
  // factor with 3000, the 1000 values of i reach each multiple of three below 3000 once. Another
  // count could give repeats, which the unique below removes.
  for (size_t i = 0; i < count; i += 3) cancelled.push_back((i * 7919) % count / 3 * 3);
  // The sorted list is kept for the binary search at the end; the scrambled order goes into a
  // copy.
  std::sort(cancelled.begin(), cancelled.end());
  cancelled.erase(std::unique(cancelled.begin(), cancelled.end()), cancelled.end());
  std::vector<size_t> order = cancelled;
  // Swapping keeps every id in the list exactly once. For i = 0 the partner is 17, for i = 1 it is
  // 104746 % 1000 = 746.
  for (size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 104729 + 17) % order.size()]);
  for (size_t i : order) {
    const std::string id = "q" + std::to_string(i);
    service.send(cancel("c" + id, id));
    // Each cancel is checked before the next is sent. Nothing else can answer while both workers
    // are held, so exactly these two lines are due.
    ASSERT_EQ(service.next(), cancelled_answer(id));
    ASSERT_EQ(service.next(), ok_answer("c" + id, {{"cancelled", true}}));
  }
  service.send(cancel("again", "q" + std::to_string(order.front())));
  EXPECT_EQ(service.next(), ok_answer("again", {{"cancelled", false}}));
  bench.release_all();
  std::set<std::string> answered;
  // 3000 requests less 1000 cancelled, plus the two held ones, makes 2002 answers.
  for (size_t n = 0; n < count - cancelled.size() + 2; ++n) {
    Json answer = service.next();
    ASSERT_TRUE(answer.is_object()) << n;
    EXPECT_EQ(answer["ok"], true) << answer;
    // The number of lines read is exact, so an id answered twice would leave another one missing
    // from the set, and the check below would show it.
    answered.insert(answer["requestId"].get<std::string>());
  }
  for (size_t i = 0; i < count; ++i) {
    const bool was_cancelled = std::binary_search(cancelled.begin(), cancelled.end(), i);
    EXPECT_EQ(answered.count("q" + std::to_string(i)), was_cancelled ? 0u : 1u) << i;
  }
  // Answered ones are not found either.
  for (size_t i = 1; i < count; i += 500) service.send(cancel("late" + std::to_string(i), "q" + std::to_string(i)));
  // The ids are 1, 501, 1001, 1501, 2001 and 2501. Of these 501 and 2001 are multiples of three
  // and were cancelled above, the others were answered; neither kind may be found again.
  for (size_t i = 1; i < count; i += 500) EXPECT_EQ(service.next(), ok_answer("late" + std::to_string(i), {{"cancelled", false}}));
}

TEST(LoopInProcess, ShutdownDropsQueuedWorkAndWaitsForRunningWork) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("a", "hold:a"));
  service.send(tokenize("b", "hold:b"));
  ASSERT_TRUE(bench.wait_started("hold:a"));
  ASSERT_TRUE(bench.wait_started("hold:b"));
  service.send(tokenize("q1", "never1"));
  service.send(tokenize("q2", "never2"));
  service.send(shutdown("s"));
  service.send(tokenize("late", "never3"));
  // One line; running work saw its flag and returned before the output closed.
  EXPECT_EQ(service.rest(), std::vector<Json>{ok_answer("s", {{"shutdown", true}})});
  // Nothing was released here, so both commands can only have come back because shutdown set their
  // flags. Their results are not written, as the single line above shows.
  EXPECT_EQ(bench.returned(), 2u);
  EXPECT_FALSE(bench.ran("never1") || bench.ran("never2") || bench.ran("never3"));
  EXPECT_EQ(service.finish(), 0);
}

TEST(LoopInProcess, EndOfInputStopsLikeShutdownWithoutALine) {
  Workbench bench;
  Service service(2, bench.runner());
  service.send(tokenize("a", "hold:a"));
  ASSERT_TRUE(bench.wait_started("hold:a"));
  service.send(tokenize("b", "hold:b"));
  // Only "a" is known to run. "b" and "c" may be running or queued when the input closes, but
  // "never" stands behind three held commands on two workers and cannot be reached.
  service.send(tokenize("c", "hold:c"));
  service.send(tokenize("q", "never"));
  service.close_input();
  EXPECT_EQ(service.rest(), std::vector<Json>{});
  EXPECT_FALSE(bench.ran("never"));
  EXPECT_EQ(service.finish(), 0);
}

TEST(LoopInProcess, CommandThatThrowsIsAnsweredAndWorkersGoOn) {
  Workbench bench;
  Service service(2, bench.runner());
  // Four failures on two workers: if a throw cost a worker its thread, the pool would be used up
  // before the ordinary requests that follow.
  for (int i = 0; i < 4; ++i) service.send(tokenize("t" + std::to_string(i), "throw"));
  auto faults = service.next(4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(contains(faults, error_answer("t" + std::to_string(i), "internal_error",
                                              "Internal error while handling the request: boom")));
  }
  for (int i = 0; i < 20; ++i) service.send(tokenize("n" + std::to_string(i), "fine"));
  auto answers = service.next(20);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(contains(answers, echo_answer("n" + std::to_string(i), "fine"))) << i;
}

TEST(LoopInProcess, AnswerThatCannotBeEncodedIsReplacedByAnErrorAnswer) {
  Workbench bench;
  // Encoding "huge" runs out of memory, as a text of many gigabytes would.
  auto encoder = [](const Response& response) {
    // get_if gives null for a body of another kind, such as an error, and that response is then
    // encoded as usual.
    const auto* result = std::get_if<ResultJson>(&response.body);
    if (result != nullptr && result->text.find("huge") != std::string::npos) throw std::bad_alloc();
    return encode_response(response);
  };
  Service service(2, bench.runner(), encoder);
  service.send(tokenize("h", "huge"));
  EXPECT_EQ(service.next(), error_answer("h", "internal_error",
                                         "Internal error while handling the request: the answer could not be "
                                         "encoded (std::bad_alloc)"));
  // The worker goes on.
  for (int i = 0; i < 4; ++i) service.send(tokenize("n" + std::to_string(i), "fine"));
  auto answers = service.next(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(contains(answers, echo_answer("n" + std::to_string(i), "fine"))) << i;
}

TEST(LoopInProcess, WithoutAnyWorkerEachRequestIsToldSo) {
  Workbench bench;
  Service service(0, bench.runner());
  service.send(tokenize("a", "x"));
  EXPECT_EQ(service.next(), error_answer("a", "internal_error", "No worker thread could be started."));
  // The request was already answered with the error, so nothing is left in flight for the cancel
  // to find.
  service.send(cancel("c", "a"));
  EXPECT_EQ(service.next(), ok_answer("c", {{"cancelled", false}}));
  service.send(shutdown("s"));
  EXPECT_EQ(service.rest(), std::vector<Json>{ok_answer("s", {{"shutdown", true}})});
  EXPECT_EQ(service.finish(), 0);
}

TEST(LoopInProcess, OutputThatCannotBeWrittenEndsTheLoop) {
  Workbench bench;
  Service service(2, bench.runner());
  service.close_output();
  // Workers whose answers fail end; the reader's own failed answer ends the loop.
  service.send(tokenize("a", "x"));
  service.send(tokenize("b", "y"));
  service.send("not json");
  // The input is still open at this point, so the loop can only have ended because its output
  // failed. Even then the status is 0.
  EXPECT_EQ(service.finish(), 0);
}

TEST(LoopInProcess, WriterKeepsLinesWholeUnderConcurrentWriters) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdLineReader output(fds[0]);
  const int threads = 6;
  const int per_thread = 300;
  std::atomic<int> failures{0};
  {
    // The writer lives in an inner scope so that it is gone before its descriptor is closed below.
    OutputWriter writer(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        // Waiting and handing over callers mixed; some lines longer than the buffer.
        const Delivery delivery = t % 2 == 0 ? Delivery::Confirm : Delivery::HandOver;
        for (int i = 0; i < per_thread; ++i) {
          const size_t length = (i % 50 == 0) ? 20000 : static_cast<size_t>(i % 70);
          // Each line names its thread and index and is filled with that thread's letter. Thread 2
          // with i = 51 writes "2:51:" and 51 times "c"; i = 50 gives 20000 letters instead.
          std::string line = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(length, static_cast<char>('a' + t));
          if (!writer.write_line(line, delivery)) ++failures;
        }
      });
    }
    std::map<int, int> next_index;
    // The lines are read while the writers still run. Joining first would hang, because the long
    // lines alone come to 36 times 20000 bytes, far more than a pipe normally holds.
    for (int n = 0; n < threads * per_thread; ++n) {
      auto line = output.read_line(10s);
      ASSERT_TRUE(line) << "line " << n;
      const size_t first = line->find(':');
      const size_t second = line->find(':', first + 1);
      ASSERT_NE(second, std::string::npos) << *line;
      const int t = std::stoi(line->substr(0, first));
      const int i = std::stoi(line->substr(first + 1, second - first - 1));
      // Each thread's lines come whole and in its own order.
      EXPECT_EQ(i, next_index[t]++);
      const std::string body = line->substr(second + 1);
      // A line mixed with another would show a foreign letter, a digit or a colon here, and a cut
      // one would have the wrong length.
      EXPECT_EQ(body, std::string(body.size(), static_cast<char>('a' + t)));
      EXPECT_EQ(body.size(), (i % 50 == 0) ? 20000u : static_cast<size_t>(i % 70));
    }
    for (auto& w : writers) w.join();
  }
  ::close(fds[1]);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(output.read_line(1s));
  EXPECT_TRUE(output.eof());
}

TEST(LoopInProcess, WriterFailsForGoodOnceTheStreamIsGone) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  OutputWriter writer(fds[1]);
  EXPECT_TRUE(writer.write_line("first"));
  ::close(fds[0]);
  // The read end is closed, so this write fails. The failure stays with the writer: the
  // handed-over line after it is refused too.
  EXPECT_FALSE(writer.write_line("second"));
  EXPECT_FALSE(writer.write_line("third", Delivery::HandOver));
  ::close(fds[1]);
}

TEST(LoopInProcess, WriterDropsLinesAfterTheLastAndFreesLargeBuffers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdLineReader output(fds[0]);
  {
    OutputWriter writer(fds[1]);
    const std::string big(8 * 1024 * 1024, 'b');
    // Eight megabytes do not fit in a pipe, so another thread has to read while write_line waits
    // for delivery.
    std::thread reader([&] {
      auto line = output.read_line(10s);
      EXPECT_TRUE(line && *line == big);
    });
    EXPECT_TRUE(writer.write_line(big));
    // The main thread reads from the same FdLineReader later, so this thread must be finished with
    // it first.
    reader.join();
    // What a large answer needed is not kept for the life of the process.
    EXPECT_LT(writer.held_bytes(), 1024u * 1024u);
    EXPECT_TRUE(writer.write_last_line("last"));
    EXPECT_FALSE(writer.write_line("late"));
    EXPECT_FALSE(writer.write_line("later", Delivery::HandOver));
  }
  ::close(fds[1]);
  // Neither "late" nor "later" reached the pipe: after the last line comes the end of the file.
  EXPECT_EQ(output.read_line(1s), std::optional<std::string>("last"));
  EXPECT_FALSE(output.read_line(1s));
  EXPECT_TRUE(output.eof());
}

// An answer costs little beyond its text: the text is escaped once into the
// storage its line is made in, and the writer sends a large line from there.
TEST(LoopInProcess, LargeAnswerIsHeldOnceAsItsLine) {
  // Writes to /dev/null succeed at once and need no reader, so no memory of a receiving side
  // disturbs the measurement.
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(sink, 0);
  OutputWriter writer(sink);
  std::string text(48 << 20, 'a');
  // 48 MiB in steps of 4096 gives 12288 line breaks, each written as two characters, so the line
  // is that many bytes longer than the text plus its envelope.
  for (size_t i = 0; i < text.size(); i += 4096) text[i] = '\n';  // escapes grow the line a little
  auto result = std::make_unique<ExtractResult>(ExtractOk{std::move(text), std::nullopt});
  size_t line_bytes = 0;
  const size_t peak = test::peak_bytes_during([&] {
    auto json = result_json(*result);
    ASSERT_TRUE(json.ok());
    // The source text is freed as soon as its escaped form exists. Without this it would still be
    // held while the line is made.
    result.reset();
    const std::string line = encode_response(success("big", std::move(json).value()));
    line_bytes = line.size();
    EXPECT_TRUE(writer.write_line(line, Delivery::HandOver));
  });
  // The text and its line, and nothing of that size more.
  EXPECT_LE(peak, line_bytes + (16u << 20));
  EXPECT_LT(writer.held_bytes(), 1024u * 1024u);
  ::close(sink);
}

#ifdef __linux__
TEST(LoopInProcess, ProcessorsAreCountedInTheAffinityMask) {
  // A thread bound to one processor, as `taskset -c 0` binds a process.
  unsigned seen = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(sched_getcpu() < 0 ? 0 : sched_getcpu()), &one);
    // Pid 0 means the calling thread, so the narrowed mask ends with this thread and the other
    // tests keep theirs. If the call fails, seen stays 0 and the check below fails.
    if (sched_setaffinity(0, sizeof one, &one) == 0) seen = available_processors();
  });
  pinned.join();
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(pool_size(seen), 2u);
  EXPECT_GE(available_processors(), 1u);
}
#endif

TEST(LoopInProcess, ReadFailureIsAnsweredWithStdinError) {
  // read(2) on a folder fails with the system's own text.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Workbench bench;
  // Called directly on the test's thread: the failed read ends the loop by itself, and the one
  // short answer fits in the pipe until it is read below.
  EXPECT_EQ(run_service(folder, out[1], ServiceOptions{2, bench.runner()}), 0);
  ::close(folder);
  ::close(out[1]);
  FdLineReader output(out[0]);
  // The request id is empty because no line was read that could have carried one.
  EXPECT_EQ(parse(output.read_line()),
            error_answer("", "stdin_error", "Unable to read sidecar request: " + std::string(std::strerror(EISDIR))));
  EXPECT_FALSE(output.read_line(1s));
}

TEST(LoopInProcess, PoolSizeFollowsTheMachineWithinTwoToEight) {
  // A count of 0 gives 4 rather than the lower bound; other counts are held between 2 and 8, so 1
  // becomes 2 and 12 becomes 8.
  const std::pair<unsigned, size_t> cases[] = {{0, 4}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {12, 8}, {16, 8}};
  for (auto [threads, workers] : cases) EXPECT_EQ(pool_size(threads), workers) << threads;
}

TEST(LoopInProcess, LineReaderSplitsLinesOfAnyLength) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(3'000'000, 'x');
  std::thread writer([&] {
    // A carriage return is dropped only right before a line feed, so "c\rd" stays whole and "\r\n"
    // alone is an empty line. The final "last" has no line feed and still counts.
    std::string bytes = "a\r\nb\n\nc\rd\n\r\n" + big + "\nlast";
    size_t done = 0;
    // A write to a pipe may take only part of the bytes, so the rest is sent again from where it
    // stopped.
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next_line();
    ASSERT_TRUE(line.ok());
    // An ok result without a value is the end of the input; an empty line is a value of length
    // zero and does not stop the loop.
    if (!line.value()) break;
    lines.emplace_back(*line.value());
  }
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c\rd", "", big, "last"}));
}

// ---- The program end to end --------------------------------------------------

TEST(LoopBinary, AnswersEachKindOfLineAndExitsOnShutdown) {
  auto child = Subprocess::start_extractd();
  ASSERT_TRUE(child.running());
  child.write_line("");
  child.write_line(R"({"version":256,"requestId":"big","command":"shutdown"})");
  child.write_line(R"({"version":2,"requestId":"v2","command":"shutdown"})");
  child.write_line(R"({"version":1,"requestId":"u","command":"Extract_file"})");
  child.write_line(cancel("c", "nobody"));
  child.write_line(tokenize("t", "Hello"));
  child.write_line(request("x", "extract_file", {{"path", "/nonexistent/a.pages"}, {"ext", "pages"}}));
  // Answers are grouped by id because tokenizing and extraction finish in no fixed order relative
  // to the reader's own answers.
  std::map<std::string, std::vector<Json>> by_id;
  for (int i = 0; i < 7; ++i) {
    Json line = parse(child.read_line());
    ASSERT_TRUE(line.is_object()) << line;
    by_id[line["requestId"]].push_back(line);
  }
  // The empty line, version 256 and the unknown command all fail as invalid_json and lose their
  // id. Version 2 is refused with a code of its own and keeps its id.
  ASSERT_EQ(by_id[""].size(), 3u);
  for (const auto& line : by_id[""]) {
    EXPECT_EQ(line["error"]["code"], "invalid_json") << line;
    EXPECT_EQ(line["error"]["message"].get<std::string>().rfind("Invalid sidecar request: ", 0), 0u) << line;
  }
  // The third of these answers belongs to "Extract_file". The line sent holds no "shutdown", so
  // the message must name accepted commands itself.
  EXPECT_NE(by_id[""][2]["error"]["message"].get<std::string>().find("\"shutdown\""), std::string::npos);
  EXPECT_EQ(by_id["v2"][0], error_answer("v2", "unsupported_version", "Unsupported sidecar protocol version."));
  EXPECT_EQ(by_id["c"][0], ok_answer("c", {{"cancelled", false}}));
  EXPECT_EQ(by_id["t"][0]["ok"], true);
  EXPECT_TRUE(by_id["t"][0]["result"]["uni"].is_string());
  EXPECT_TRUE(by_id["t"][0]["result"]["bi"].is_string());
  // The file does not exist, yet the answer is a fallback for the format and not a read error.
  EXPECT_EQ(by_id["x"][0], ok_answer("x", {{"fallbackReason", "unsupported_format"}, {"status", "fallback"}}));
  child.write_line(shutdown("s"));
  EXPECT_EQ(parse(child.read_line()), ok_answer("s", {{"shutdown", true}}));
  EXPECT_EQ(child.read_until_eof(), std::vector<std::string>{});
  EXPECT_EQ(child.wait_exit(), std::optional<int>(0));
}

TEST(LoopBinary, InvalidUtf8LineEndsTheServiceWithStdinError) {
  auto child = Subprocess::start_extractd();
  child.write_line(cancel("c", "x"));
  EXPECT_EQ(parse(child.read_line()), ok_answer("c", {{"cancelled", false}}));
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. The valid cancel sent afterwards
  // gets no answer, because the service stops at the bad line.
  child.write_raw("{\"version\":1,\"requestId\":\"\xC3\x28\",\"command\":\"shutdown\"}\n");
  child.write_line(cancel("after", "x"));
  Json answer = parse(child.read_line());
  EXPECT_EQ(answer["requestId"], "");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"]["code"], "stdin_error");
  EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("Unable to read sidecar request: ", 0), 0u);
  EXPECT_EQ(child.read_until_eof(), std::vector<std::string>{});
  EXPECT_EQ(child.wait_exit(), std::optional<int>(0));
}

TEST(LoopBinary, EndOfInputExitsWithoutALine) {
  // A last line without "\n" still counts.
  auto child = Subprocess::start_extractd();
  child.write_raw(cancel("c", "x"));
  child.close_stdin();
  // This compares the raw text, so unlike the parsed comparisons elsewhere it also fixes the order
  // of the keys.
  EXPECT_EQ(child.read_until_eof(), std::vector<std::string>{R"({"version":1,"requestId":"c","ok":true,"result":{"cancelled":false}})"});
  EXPECT_EQ(child.wait_exit(), std::optional<int>(0));

  auto silent = Subprocess::start_extractd();
  silent.close_stdin();
  EXPECT_EQ(silent.read_until_eof(), std::vector<std::string>{});
  EXPECT_EQ(silent.wait_exit(), std::optional<int>(0));
}

TEST(LoopBinary, LineOfManyMegabytesIsAnswered) {
  auto child = Subprocess::start_extractd();
  const std::string pad(24 * 1024 * 1024, 'p');
  // The padding is far larger than a pipe, so the line is sent from another thread while this one
  // waits for the answer with its own time limit.
  std::thread writer([&] { child.write_line(request("big", "cancel", {{"targetRequestId", "x"}, {"pad", pad}})); });
  EXPECT_EQ(parse(child.read_line(60s)), ok_answer("big", {{"cancelled", false}}));
  writer.join();
}

TEST(LoopBinary, AnswersNeverInterleaveUnderManyConcurrentRequests) {
  auto child = Subprocess::start_extractd();
  // Ids longer than the writer's buffer make every answer several writes long.
  const int count = 600;
  // Id 27 is "27:" followed by 10000 times "b". The number in front keeps ids apart when the
  // letters repeat after 26.
  auto id = [](int i) { return std::to_string(i) + ":" + std::string(10000, static_cast<char>('a' + i % 26)); };
  // Requests and answers each come to about six megabytes. Sending everything before reading could
  // fill both pipes and leave each side waiting for the other.
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) child.write_line(tokenize(id(i), "text " + std::to_string(i)));
  });
  std::set<std::string> seen;
  for (int i = 0; i < count; ++i) {
    auto line = child.read_line(30s);
    ASSERT_TRUE(line) << "answer " << i << " missing";
    Json answer = Json::parse(*line, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << line->substr(0, 200);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_TRUE(seen.insert(answer["requestId"].get<std::string>()).second);
  }
  writer.join();
  for (int i = 0; i < count; ++i) EXPECT_EQ(seen.count(id(i)), 1u) << i;
}

TEST(LoopBinary, CancelOfQueuedAndRunningScans) {
  test::DocumentTree tree(100, 200);
  ASSERT_FALSE(tree.root().empty());
  // The test works out the pool size with the same functions as the service; the scans below fill
  // the pool exactly only if both get the same number.
  const size_t workers = pool_size(available_processors());
  auto scan = [&](size_t i) { return request("scan" + std::to_string(i), "scan_dir", {{"root", tree.root()}}); };
  auto child = Subprocess::start_extractd();
  // Scans that end on their own are no part of what is checked here.
  auto next = [&](const std::string& keep_scan) {
    // Returns the next line that is not a scan's answer, or that belongs to the one scan the
    // caller waits for. A missing line has no id and is returned too, so the caller's comparison
    // fails instead of looping.
    for (;;) {
      Json line = parse(child.read_line(30s));
      const std::string id = line.is_object() ? line["requestId"].get<std::string>() : "";
      if (id.rfind("scan", 0) != 0 || id == keep_scan) return line;
      ADD_FAILURE() << "a scan ended before the checks were done: " << id;
    }
  };
  // The queue is first in, first out: once the probe is answered, every
  // scan before it has its worker and one worker is left.
  for (size_t i = 0; i + 1 < workers; ++i) child.write_line(scan(i));
  child.write_line(tokenize("probe", "x"));
  EXPECT_EQ(next("")["requestId"], "probe");
  child.write_line(scan(workers - 1));
  // Every worker scans now: this one waits in the queue.
  child.write_line(tokenize("queued", "x"));
  child.write_line(cancel("cq", "queued"));
  EXPECT_EQ(next(""), cancelled_answer("queued"));
  EXPECT_EQ(next(""), ok_answer("cq", {{"cancelled", true}}));
  // A running scan: the cancel is answered first, then the scan ends as cancelled.
  child.write_line(cancel("cr", "scan0"));
  EXPECT_EQ(next("scan0"), ok_answer("cr", {{"cancelled", true}}));
  EXPECT_EQ(next("scan0"), cancelled_answer("scan0"));
  // Shutdown with the other scans running: one line, then the program ends
  // once they have seen their flags.
  child.write_line(shutdown("s"));
  EXPECT_EQ(next(""), ok_answer("s", {{"shutdown", true}}));
  EXPECT_EQ(child.read_until_eof(30s), std::vector<std::string>{});
  EXPECT_EQ(child.wait_exit(30s), std::optional<int>(0));
}

TEST(LoopBinary, NulPathsFifosAndMarkedLinesAreRefusedAndShutdownStillEnds) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder_template[] = "/tmp/tessel-loop-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  const std::string fifo = folder + "/pipe.docx";
  // Nobody ever opens the FIFO for writing, so a plain blocking open for reading would never
  // return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(folder + "/x.csv") << "a;b\n"; }
  auto child = Subprocess::start_extractd();
  // The NUL is added as a string of length one, since appending a literal would stop before it.
  // Cut at the NUL, the path would name the real x.csv, so a service that ignored the rest would
  // wrongly succeed.
  const std::string nul = folder + "/x.csv" + std::string(1, '\0') + "zzz";
  // More FIFOs than workers: none of them may hold a worker.
  for (int i = 0; i < 10; ++i) {
    child.write_line(request("f" + std::to_string(i), "extract_file", {{"path", fifo}, {"ext", "docx"}}));
  }
  child.write_line(request("n", "extract_file", {{"path", nul}, {"ext", "csv"}}));
  child.write_line(request("t", "extract_thumbnail", {{"path", fifo}, {"ext", "docx"}}));
  child.write_line(request("d", "scan_dir", {{"root", folder + std::string(1, '\0')}}));
  // The byte order mark makes the line invalid JSON, so it is answered with an error under the
  // empty id and does not shut the service down.
  child.write_raw("\xEF\xBB\xBF" + shutdown("bom") + "\n");
  std::map<std::string, Json> by_id;
  // Ten FIFO extractions, the NUL path, the thumbnail, the folder scan and the marked line make 14
  // answers.
  for (int i = 0; i < 14; ++i) {
    Json line = parse(child.read_line(10s));
    ASSERT_TRUE(line.is_object()) << line;
    by_id[line["requestId"].get<std::string>()] = line;
  }
  const Json fifo_refused = {{"message", "The path names a FIFO (named pipe), not a regular file."},
                             {"rejectCode", "io_error"}, {"status", "rejected"}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(by_id["f" + std::to_string(i)]["result"], fifo_refused) << i;
  EXPECT_EQ(by_id["n"]["result"]["message"], "The path contains a NUL character, so it names no file.");
  EXPECT_EQ(by_id["t"]["result"], fifo_refused);
  // A scan root with a NUL gives an empty list and not an error, unlike a file path with one.
  EXPECT_EQ(by_id["d"]["result"], Json({{"files", Json::array()}, {"truncated", false}}));
  EXPECT_EQ(by_id[""]["error"]["code"], "invalid_json");
  child.write_line(shutdown("s"));
  EXPECT_EQ(parse(child.read_line()), ok_answer("s", {{"shutdown", true}}));
  EXPECT_EQ(child.wait_exit(10s), std::optional<int>(0));
  std::filesystem::remove_all(folder);
}

#ifdef __linux__
TEST(LoopBinary, WorkersAreNamedAndSizedByTheMachine) {
  auto child = Subprocess::start_extractd();
  // An answer proves the pool has started.
  child.write_line(tokenize("t", "x"));
  ASSERT_TRUE(child.read_line());
  const std::string tasks = "/proc/" + std::to_string(child.pid()) + "/task";
  std::set<std::string> names;
  DIR* dir = ::opendir(tasks.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = ::readdir(dir)) {
    // Linux has one folder per thread here, and comm holds the thread's name. The "." entry has no
    // such file and ".." leads to the process's own name, which the prefix check leaves out.
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("parse-worker-", 0) == 0) names.insert(name);
  }
  ::closedir(dir);
  std::set<std::string> expected;
  for (size_t i = 0; i < pool_size(available_processors()); ++i) {
    // With a one-digit index the name has 14 characters, within the 15 that Linux keeps of a
    // thread name.
    expected.insert("parse-worker-" + std::to_string(i));
  }
  EXPECT_EQ(names, expected);
}
#endif
