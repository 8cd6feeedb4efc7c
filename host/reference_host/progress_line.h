// ReferenceHost::ProgressLine: how far a long run has got, on one line of a
// terminal, rewritten in place.
//
//   std::optional<ReferenceHost::ProgressLine> progress;
//   if (isatty(STDOUT_FILENO)) progress.emplace(stdout, total, [&] { return Done(); });
//   ... the run ...
//   progress.reset();   // erases the line, if one was shown
//
// Nothing is shown during the first `delay` (2 s): a short run prints no
// progress. Then every `interval` the line "\r  progress: <done> of <total>
// calls (<percent>%), <seconds> s" replaces the one before. Stop (or the
// destructor) erases it, so what follows starts at the start of a clean
// line. Meant for a terminal only: the caller decides (isatty), since in a
// file or a pipe the rewritten line would only be noise.
//
// Threading: the line is written by a thread of its own, which calls `done`
// (so `done` must be safe to call from another thread) and writes to `out`;
// the owner writes nothing to `out` between construction and Stop.
#ifndef HOST_REFERENCE_HOST_PROGRESS_LINE_H_
#define HOST_REFERENCE_HOST_PROGRESS_LINE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace ReferenceHost {

// When the line first shows, and how often it is rewritten.
struct ProgressTiming {
  std::chrono::milliseconds delay{2000};
  std::chrono::milliseconds interval{250};
};

class ProgressLine {
 public:
  ProgressLine(std::FILE* out, uint64_t total, std::function<uint64_t()> done,
               ProgressTiming timing = ProgressTiming{});
  ~ProgressLine();

  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops the thread and erases the line if one was shown. Idempotent.
  void Stop();

 private:
  void Run();

  std::FILE* const out_;
  const uint64_t total_;
  const std::function<uint64_t()> done_;
  const ProgressTiming timing_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;  // written by the thread, read after the join
  std::thread thread_;
};

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_PROGRESS_LINE_H_
