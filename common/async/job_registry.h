// Async::JobRegistry: the bookkeeping of a job pool. It records every job
// that has not completed yet, in the order the jobs were started, routes each
// job's result to a completion handler, and on shutdown refuses new jobs and
// reports when the recorded ones have completed.
//
// Each started action lives in an execution record: the record combines a
// job control (job_control.h) that runs the action, the finishing handler of
// that control (the record itself), and the job object handed back to the
// client (the record's job side). A record is owned by shared pointers: the
// registry's list, the client's job pointer and, after a shutdown, the
// shutdown job's list. It is freed when the last of them lets go.
//
//   using Registry = Async::JobRegistry<std::shared_ptr<Async::ActionHandler>>;
//   Registry registry(poolEntity);
//   std::shared_ptr<Async::Job> job = registry.Perform(action, client, completionHandler);
//   ...
//   registry.Shutdown(doneHandler, /*cancelJobs=*/false);   // doneHandler: Success
//                                                           // once all completed
//
// Lifecycle: accepting (from construction) -> shutting down (from Shutdown:
// new jobs are refused with 0x00F90004 caused by 0x00F90017, recorded jobs
// go on) -> shut down (the last recorded job completed; the shutdown handler
// has been called) -> destroyed. There is no way back to accepting. A second
// Shutdown is answered at once with 0x00F90001.
//
// Recording: a job is counted in the shard of its thread (common/unix
// thread_slot.h) when it is admitted, and counted off there when it has
// delivered its result, wherever it completes. A job that completes before
// its Perform returns (a registry that completes writes inline) is never
// listed: admitting it and counting it off are two atomic additions on its
// shard's line, with no lock and no clock. A job still running when its
// Perform returns is listed in its shard, in the order recorded, so that a
// shutdown can hand it to the shutdown job (and cancel it, if asked); that
// takes the shard's lock once to list it and once to unlist it. Threads
// that start jobs at once thus write different cache lines; one shared list
// would make every job of every thread take the same lock twice.
//
// Shutdown closes every shard: the shard's count of admitted jobs gets a
// closing mark in the same atomic addition that reads what is left, so a
// job is either admitted before the close (and waited for) or refused; the
// last job counted off a closed shard (or Shutdown itself, for a shard with
// none left) counts the shard off the shutdown's pending shards, and the
// last of those calls the shutdown handler.
//
// Locking: each shard's lock guards its list and count, and is held only
// while they are read or changed. The shutdown fields are written only with
// every shard's lock held (shards taken in index order) and read with any
// one of them, or by a party that saw a closed shard (the close comes after
// them). Run, the completion handler, the clients' handlers, the jobs'
// Cancel and the shutdown handler are always called with no lock held, so
// all of them may call back into the registry.
//
// Start order: Shutdown hands the listed jobs to the shutdown job (and
// cancels them, if asked) in the order in which they were listed. Within a
// shard that is the order of its list. Across shards it is the order of the
// monotonic clock read under the shard's lock as each job is listed: when
// one job is listed after another has been (any hand-off between their
// threads orders them), its clock reading is the later one, since the
// clock is system-wide, never goes back, and ticks in nanoseconds, faster
// than any hand-off between threads can be. Jobs whose readings are equal
// were listed at the same time; they are taken in shard order. Only jobs
// that outlive their Perform read the clock. A job listed after Shutdown
// (its Perform began before the close and returned after it) is waited for
// all the same, and cancelled by its own Perform when the shutdown cancels.
//
// Thread safety: Perform, Shutdown and the records' Completed and Cancel may
// run on any threads at once. No guarantee is made about the threads on
// which handlers run (those of the jobs), nor about the order in which the
// results of different jobs arrive.
#ifndef COMMON_ASYNC_JOB_REGISTRY_H_
#define COMMON_ASYNC_JOB_REGISTRY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/base_job.h"
#include "common/async/descriptive_entity.h"
#include "common/async/job_control.h"
#include "common/error.h"
#include "common/non_copyable.h"
#include "common/unix/mutex_unix.h"
#include "common/unix/thread_slot.h"

namespace Async {
namespace Detail {

// The part of every registry that does not depend on the client handler type.
class JobRegistryBase : private Common::NonCopyable {
 public:
  class ExecutionRecord;
  class ShutdownJob;

  // `owner` describes the registry's context (a job pool's entity); it wraps
  // refusals, and the records' controls wrap the failures their jobs report
  // with it (all but those reported after Perform returned with no cancel
  // requested: JobControl::Run). Not owned; it must outlive the registry.
  //
  // Makes the shutdown job here, so that Shutdown needs no memory: a
  // registry that could not shut down for want of memory would have to be
  // destroyed with its jobs still running. Throws std::bad_alloc when the
  // job cannot be allocated.
  explicit JobRegistryBase(DescriptiveEntity& owner);

  // Only after Shutdown, once every recorded job has completed; otherwise the
  // safe assertion "assertValue || !\"~JobRegistryBase without Shutdown\"" is
  // raised. Releases the shutdown job (its list of records goes once no
  // client holds it any more) and the records still listed.
  ~JobRegistryBase();

  // Records `record` and runs its control with `action`, or, after Shutdown,
  // refuses it: the record's Completed then receives 0x00F90004 (the owner's
  // description) caused by 0x00F90017, and the action is not performed.
  // Returns the record's job side, sharing ownership of the record; the job
  // may have completed (and been unregistered) already.
  std::shared_ptr<Job> Perform(Action& action, std::shared_ptr<ExecutionRecord> record);
  // The same for a caller that does not keep the job: no job side is made.
  void Start(Action& action, std::shared_ptr<ExecutionRecord> record);

  // Called by the record itself when its result has been delivered. A job
  // whose Perform has not returned is only marked done, and its Perform
  // counts it off; a listed one leaves its shard's list (unless a shutdown
  // took the list over) and is counted off its shard, which during a
  // shutdown may drain the shard and call the shutdown handler for the
  // last one. The registry is not touched after that handler has been
  // called.
  void Unregister(ExecutionRecord& record);

  // Refuses new jobs from now on and takes over the recorded ones. The
  // handler's Completed receives Success once every recorded job has
  // completed (at once, from inside this call, when none is recorded); with
  // `cancelJobs`, every recorded job is cancelled, in start order. Returns
  // the shutdown job. A registry that is shut down already answers the
  // handler at once with 0x00F90001 (message 11396; the bare out-of-memory
  // error when even its node cannot be made) and returns null. `handler`
  // must stay alive until it has been called. Allocates nothing: the
  // shutdown job was made with the registry. What the handler's Completed
  // throws propagates.
  std::shared_ptr<Job> Shutdown(ActionHandler& handler, bool cancelJobs);

  // The number of recorded jobs (0 once shut down). For tests.
  uint64_t GetCount();
  // True once Shutdown has been called. For tests.
  bool IsShuttingDown();

  // The number of shards records are kept in: thread slots beyond it share
  // (slot modulo the count). Shutdown holds every shard's lock at once; 16
  // keeps that within what lock checkers (ThreadSanitizer's holds 64 locks
  // per thread) follow.
  static constexpr size_t kShardCount = 16;

  // One entry of a record list: the list's reference to the record, the
  // links, and when the job was listed (monotonic clock, nanoseconds). It
  // is embedded in its record, so that listing a job costs no allocation
  // of its own.
  struct RecordEntry {
    std::shared_ptr<ExecutionRecord> record;
    RecordEntry* prev = nullptr;
    RecordEntry* next = nullptr;
    uint64_t recorded = 0;
  };

  // A doubly linked list of record entries, in start order. Not thread-safe:
  // guarded by the registry's lock, or owned by a shutdown job.
  class RecordList {
   public:
    RecordList() noexcept = default;
    RecordList(RecordList&& other) noexcept;
    RecordList& operator=(RecordList&&) = delete;
    // Releases every listed record.
    ~RecordList() { Clear(); }

    void PushBack(RecordEntry& entry) noexcept;
    // Unlinks `entry` and returns the list's reference to its record.
    std::shared_ptr<ExecutionRecord> Remove(RecordEntry& entry) noexcept;
    // Moves the front entry, with its reference, to the back of `to`. The
    // list must not be empty.
    void MoveFrontTo(RecordList& to) noexcept;
    // Releases every listed record, front to back.
    void Clear() noexcept;
    bool Empty() const noexcept { return head_ == nullptr; }
    RecordEntry* Front() const noexcept { return head_; }

   private:
    RecordEntry* head_ = nullptr;
    RecordEntry* tail_ = nullptr;
  };

 private:
  // The jobs of the threads of one slot, on lines of their own
  // (common/unix/thread_slot.h).
  struct alignas(Common::kNoFalseSharing) Shard {
    Common::Mutex lock;
    RecordList records;  // guarded by lock, in the order listed
    uint64_t count = 0;  // guarded by lock: the listed jobs
    // The jobs admitted and not yet counted off, listed or not, plus
    // kClosed once Shutdown has closed the shard and kShardDone once the
    // shard has been counted off the shutdown's pending shards. Changed
    // only by atomic additions and one compare-and-swap (see Leave).
    std::atomic<uint64_t> admitted{0};
  };
  static constexpr uint64_t kClosed = uint64_t{1} << 62;
  static constexpr uint64_t kShardDone = uint64_t{1} << 63;
  class AllShardsLock;

  // The shard of the calling thread.
  Shard& CurrentShard() noexcept { return shards[Common::ThreadSlot() % kShardCount]; }
  // Admits a job in `shard`, or answers false when the shard is closed.
  bool Admit(Shard& shard) noexcept;
  // Counts a job off `shard` (also a refused one, whose Admit counted it);
  // the last one of a closed shard counts the shard off the shutdown. The
  // registry may be gone once this returns.
  void Leave(Shard& shard);
  // Counts `shard` off the shutdown's pending shards once its last job has
  // left, exactly once whoever gets here.
  void ShardDrained(Shard& shard);
  // Counts one pending party off the shutdown; the last calls its handler.
  void CountOffShutdown();
  // Lists a job still running after its Perform, or counts it off when it
  // completed meanwhile.
  void ListOrLeave(ExecutionRecord& r, std::shared_ptr<ExecutionRecord> record);
  // Refuses `r` after a shutdown (its Completed receives the refusal).
  void Refuse(ExecutionRecord& r);
  // Moves every shard's records into `merged`, in start order (see the file
  // comment), and returns how many there were. Every shard's lock is held.
  uint64_t TakeRecordsInStartOrder(RecordList& merged) noexcept;

  DescriptiveEntity& owner;
  Shard shards[kShardCount];
  // Written with every shard's lock held, read with any one of them.
  ShutdownJob* shutdownJob = nullptr;  // null until Shutdown
  // Owns the shutdown job, made with the registry and taken into use by
  // Shutdown.
  std::shared_ptr<ShutdownJob> shutdownJobOwner;
};

// An action run by a registry, its control, and the job handed to the
// client. The handler side receives the control's result; the job side is
// what the client holds. Cancel on either side cancels the control.
class JobRegistryBase::ExecutionRecord : public ActionHandler, public BaseJob {
 public:
  explicit ExecutionRecord(JobRegistryBase& registry) noexcept : registry(&registry) {}

  // The run's result: hands it to NotifyClient, then unregisters the record
  // (unless it was refused). A Common::Error thrown by NotifyClient is
  // described as 0x00F90011 (messages 11432, 11440, 11444) and traced at
  // level 4; the record is unregistered anyway. May free the record.
  void Completed(const Common::Error& result) override;

  // Cancels the record's control (any thread, any time).
  void Cancel() override;

  // Receives the run's result. May throw a Common::Error.
  virtual void NotifyClient(const Common::Error& result) = 0;

  // The record's job control. For tests.
  const JobControl& GetControl() const noexcept { return control; }

 private:
  friend class JobRegistryBase;

  JobRegistryBase* const registry;
  // Where the run is: in its Perform (kInPerform), completed inside its
  // Perform (kDoneInPerform: the Perform thread counts it off), or listed
  // (kListed: whoever completes it unlists it and counts it off). Set to
  // kInPerform by Perform before Run; the move out of it is one
  // compare-and-swap by either side, acq_rel so that the side that finds the
  // other's mark has seen what that side wrote before it.
  enum Phase : uint8_t { kInPerform, kDoneInPerform, kListed };
  std::atomic<uint8_t> phase{kInPerform};
  // The record's entry in its shard's list; linked (node non-null) while
  // listed, and cleared (under the lock) when Shutdown takes it over.
  // `shard` is set before the job runs.
  RecordEntry entry;
  RecordEntry* node = nullptr;
  Shard* shard = nullptr;
  JobControl control;
  bool rejected = false;
};

// The job that stands for a registry's shutdown. It owns the records taken
// over from the registry (they stay listed until the shutdown job is freed)
// and counts the pending ones down. It is made with its registry, idle; the
// registry's Shutdown fills it in, with every shard's lock held, before
// anybody else can see it.
class JobRegistryBase::ShutdownJob : public BaseJob {
 public:
  ShutdownJob() noexcept = default;

  // Message 5864 when the jobs are cancelled, 5868 otherwise, with the tag
  // of common/async/job_registry, function "Describe", line 107.
  Description Describe() const override;

  // Does nothing: a shutdown cannot be cancelled.
  void Cancel() override {}

 private:
  friend class JobRegistryBase;

  RecordList records;
  ActionHandler* handler = nullptr;
  // The shards not yet drained, plus one for Shutdown itself until it has
  // closed them all and cancelled what it took over.
  std::atomic<uint64_t> pending{0};
  bool cancelJobs = false;
};

}  // namespace Detail

// A registry whose records remember a client handler of type
// `ClientHandler` and hand each result, with that client handler, to a
// completion handler. The library uses it with
// std::shared_ptr<Async::ActionHandler> (the job pool).
template <typename ClientHandler>
class JobRegistry : public Detail::JobRegistryBase {
 public:
  // Receives each job's result with the client handler the job was started
  // with. Called on the thread that completes the job; may throw a
  // Common::Error (traced as 0x00F90011 by the record).
  class CompletionHandler : private Common::NonCopyable {
   public:
    virtual ~CompletionHandler() = default;
    virtual void Completed(const Common::Error& result, ClientHandler& client) = 0;
  };

  class ClientExecutionRecord : public ExecutionRecord {
   public:
    ClientExecutionRecord(JobRegistryBase& registry, ClientHandler client,
                          CompletionHandler& completionHandler) noexcept
        : ExecutionRecord(registry),
          client(std::move(client)),
          completionHandler(&completionHandler) {}

    // Calls the completion handler with `result` and the client handler.
    void NotifyClient(const Common::Error& result) override {
      completionHandler->Completed(result, client);
    }

   private:
    ClientHandler client;
    CompletionHandler* const completionHandler;
  };

  using JobRegistryBase::JobRegistryBase;

  // Makes a record for `client` and performs `action` in it (see
  // JobRegistryBase::Perform). `completionHandler` is not owned and must
  // outlive every result. Throws std::bad_alloc when the record cannot be
  // allocated (nothing has been started then).
  std::shared_ptr<Job> Perform(Action& action, ClientHandler client,
                               CompletionHandler& completionHandler) {
    return JobRegistryBase::Perform(action, std::make_shared<ClientExecutionRecord>(
                                                *this, std::move(client), completionHandler));
  }
};

}  // namespace Async

#endif  // COMMON_ASYNC_JOB_REGISTRY_H_
