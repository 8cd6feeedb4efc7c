/*
 * Runs a thread that sleeps on a condition variable until the next due time, then rewrites the
 * line from the count done_ returns. Stop sets the flag under the mutex, wakes and joins the
 * thread, and only then erases the line, so the two never write to out_ at once.
 */
#include "host/reference_host/progress_line.h"

#include <utility>

namespace ReferenceHost {

// thread_ is declared last, so Run starts after the other members are initialised.
ProgressLine::ProgressLine(std::FILE* out, uint64_t total, std::function<uint64_t()> done,
                           ProgressTiming timing)
    : out_(out),
      total_(total),
      done_(std::move(done)),
      timing_(timing),
      start_(std::chrono::steady_clock::now()),
      thread_([this] { Run(); }) {}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  if (shown_) {
    // Back to the start of the line, and the rest of it cleared.
    std::fputs("\r\x1B[K", out_);
    std::fflush(out_);
  }
}

void ProgressLine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = start_ + timing_.delay;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    const uint64_t done = done_();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double percent = total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done) / total_;
    std::fprintf(out_, "\r  progress: %llu of %llu calls (%.0f%%), %.1f s\x1B[K",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                 percent, seconds);
    std::fflush(out_);
    shown_ = true;
    // Counted from the previous due time, not from now, so time spent drawing does not add up.
    next += timing_.interval;
  }
}

}  // namespace ReferenceHost
