// The host ABI: the objects the host owns and hands to the plug-in through THostContext.
// The host program and the plug-in include this one definition; neither compiles another layout.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The host's connection is the data-access layer's (platform/db/db.h); the plug-in reads only
// its connection string, so the ABI needs no more of it than its name.
namespace sptavrel::db {
class Connection;
}

// Bumped whenever a layout below changes; the plug-in refuses a context of another version.
#define SPTAVREL_HOST_INTERFACE_VERSION 6

// One entry of the host's display queue. Created by a log writer; from the moment it is queued
// it belongs to the host, which shows and frees it.
struct TLogContent {
  uint32_t Color = 0;  // 0x00BBGGRR: 255 red for errors, 32768 green for information
  std::string Text;    // "[yyyy-mm-dd hh:mm:ss] " + message, no line end
};

// A list guarded by its own lock: lock, add, unlock.
struct TDisplayQueue {
  std::mutex Lock;
  std::deque<std::unique_ptr<TLogContent>> Items;  // guarded by Lock
};

// The file part of the host's log. Fields are guarded by TServiceLog::FileLock (the writers of
// both sides take it; see src/common/service_log.h for the order of the locks).
struct TLogFile {
  std::string Folder;       // no trailing slash
  bool OpenFailed = false;  // set when a file could not be opened
  int Handle = -1;          // file descriptor; below 0: no file open
  bool FixedName = true;    // current file always SmsService.log
  bool Daily = true;        // roll at a change of day; else at MaxLines
  std::string CurrentDay;   // "yyyymmdd" of the current file (daily mode)
  int32_t MaxLines = 100000;
  int32_t LineCount = 0;
};

struct TServiceLog {
  TDisplayQueue DisplayQueue;
  std::mutex FileLock;
  TLogFile LogFile;
};

// The signed-in user.
struct TOperator {
  std::string LoginName;
};

// The host's data module: its open connection. Workers copy only conn->ConnectionString().
struct TdmCall {
  sptavrel::db::Connection* conn = nullptr;
  void* skinList = nullptr;  // no skins on this platform; kept for the layout's sake
};

// One advert that may be appended to a message.
struct TAdvertItem {
  std::u16string AdText;
  std::string EndDate;  // "yyyy-mm-dd"; empty: no end
};

// The host's content settings; the plug-in only reads them, and the host does not change them
// while workers run.
struct TContentSettings {
  int32_t SegmentLength = 70;
  bool ExactCut = false;
  std::string MobilePrefixes;
  std::string UnicomPrefixes;
  std::string TelecomPrefixes;
  bool Numbering = false;
  std::u16string NumberingPattern;
  std::vector<TAdvertItem> Adverts;
};

// Why the gateway call of a segment ended rejected, in a few classes (the metric's label values
// stay bounded whatever causes a gateway invents).
enum class TRejectCause : uint8_t {
  Refused = 0,     // the gateway answered and refused it ("fail;<cause>", or no "success")
  HttpStatus = 1,  // the gateway answered with an HTTP status other than 200
  Transport = 2,   // no answer: refused, unreachable, timed out, dropped, TLS
  Other = 3,       // a bad address, a reply past its size limit, a failure inside the client
};
inline constexpr size_t kRejectCauseCount = 4;

// Counters of one pipe that the plug-in's workers add to while they run, for the host to
// publish. Every field is a single atomic value, read by the host at any time.
struct TPipeMetrics {
  explicit TPipeMetrics(int32_t pipe_no) : PipeNo(pipe_no) {}
  // Upper bounds (ms) of the gateway call latency buckets; LatencyCounts has one more, for the
  // calls slower than the last bound.
  static constexpr std::array<int32_t, 10> kLatencyBoundsMs = {5,   10,  25,   50,   100,
                                                               250, 500, 1000, 2500, 10000};
  const int32_t PipeNo;
  std::atomic<uint64_t> Accepted{0};        // segments the gateway accepted
  std::atomic<uint64_t> Rejected{0};        // segments it refused, or calls that failed
  std::atomic<uint64_t> ArchiveRetries{0};  // archive attempts made again after a failure
  std::atomic<uint64_t> Reconnections{0};   // database reconnections of the pipe's workers
  std::array<std::atomic<uint64_t>, kLatencyBoundsMs.size() + 1> LatencyCounts{};
  std::atomic<uint64_t> LatencyMicrosSum{0};
  std::atomic<int64_t> Balance{-1};  // the account's balance as last seen; -1: not known yet
  std::atomic<bool> Held{false};     // the account cannot send for now
  // Rejected segments by the class of their cause; they add up to Rejected.
  std::array<std::atomic<uint64_t>, kRejectCauseCount> RejectedBy{};
  std::atomic<uint64_t> HeldSends{0};       // sends the gateway answered "hold;" (nothing was sent)
  std::atomic<uint64_t> Holds{0};           // holds of the account begun
  std::atomic<uint64_t> HoldMicros{0};      // time the account was held, added when a hold ends
  std::atomic<int64_t> HeldSinceMicros{0};  // monotonic start of the hold under way; 0: none
  // Sends the gateway answered "not now" (nothing delivered: no connection, 502, 503, 504, 429,
  // a 500): the segment goes out once the gateway answers again.
  std::atomic<uint64_t> Unavailable{0};
  // Segments archived as "outcome unknown": a call cut off by the end of the process (found by
  // a replay), or one that got no answer after its request was written.
  std::atomic<uint64_t> InDoubt{0};
  // While the pipe's workers wait for their gateway: since when (unix microseconds; 0: they do
  // not wait) and what the gateway last answered, for the host's metrics and status line.
  std::atomic<int64_t> GatewayAwaySinceUnixMicros{0};
  std::mutex CauseLock;
  std::string GatewayCause;  // guarded by CauseLock
  std::atomic<uint64_t> Stranded{0};        // messages left queued for the operator
  std::atomic<int64_t> LastAcceptedUnixMicros{0};  // wall clock of the last accept; 0: none yet

  // A time point of any clock as microseconds since that clock's epoch.
  template <class TimePoint>
  static int64_t Micros(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  }
  void AddRejected(TRejectCause cause) {
    Rejected.fetch_add(1);
    RejectedBy[static_cast<size_t>(cause)].fetch_add(1);
  }
  // The first worker of the pipe whose send is held starts the pipe's hold; the first positive
  // sign-in of any of them ends it (as Held), `now_micros` on the workers' monotonic clock.
  void HoldBegan(int64_t now_micros) {
    int64_t none = 0;
    if (HeldSinceMicros.compare_exchange_strong(none, now_micros > 0 ? now_micros : 1))
      Holds.fetch_add(1);
  }
  void HoldEnded(int64_t now_micros) {
    int64_t since = HeldSinceMicros.exchange(0);
    if (since > 0 && now_micros > since)
      HoldMicros.fetch_add(static_cast<uint64_t>(now_micros - since));
  }

  // The pipe's workers that the library means to run (set when it starts them) and those that
  // run now (from a worker's construction until its run has ended), send and status apart.
  std::atomic<int32_t> SendWanted{0};
  std::atomic<int32_t> SendRunning{0};
  std::atomic<int32_t> StatusWanted{0};
  std::atomic<int32_t> StatusRunning{0};
  // Seconds since the epoch at which a worker of the pipe failed to reach the database, kept from
  // the first failed attempt until an attempt or a fetch succeeds; 0 while the database answers.
  std::atomic<int64_t> DatabaseAwaySince{0};

  void DatabaseAway(int64_t now) {
    int64_t answering = 0;
    DatabaseAwaySince.compare_exchange_strong(answering, now);
  }
  void DatabaseBack() { DatabaseAwaySince.store(0); }

  // Why the pipe's last send worker and its status worker ended: the last line each logged
  // before its exit line ("" before the first end). Guarded by EndedLock.
  std::mutex EndedLock;
  std::string SendEnded;
  std::string StatusEnded;

  void AddLatency(int64_t micros) {
    size_t bucket = 0;
    while (bucket < kLatencyBoundsMs.size() && micros > int64_t{kLatencyBoundsMs[bucket]} * 1000)
      ++bucket;
    LatencyCounts[bucket].fetch_add(1);
    LatencyMicrosSum.fetch_add(static_cast<uint64_t>(micros > 0 ? micros : 0));
  }
};

// The host's metrics, one entry per pipe, added on first use and never moved or removed while
// the plug-in is loaded.
struct THostMetrics {
  std::mutex Lock;
  std::deque<TPipeMetrics> Pipes;  // guarded by Lock (the list; the entries are atomics)
  // Delivery reports the status worker read, for every pipe's segments (its rows do not say
  // which pipe sent them): delivered ("0;") and failed ("1;<cause>").
  std::atomic<uint64_t> Delivered{0};
  std::atomic<uint64_t> Undelivered{0};

  TPipeMetrics& ForPipe(int32_t pipe_no) {
    std::lock_guard<std::mutex> lock(Lock);
    for (TPipeMetrics& m : Pipes)
      if (m.PipeNo == pipe_no) return m;
    return Pipes.emplace_back(pipe_no);
  }
};

// The host context whose address the start exports, the version check and the dialog receive.
// The plug-in never creates, changes or frees it.
struct THostContext {
  uint32_t InterfaceVersion = SPTAVREL_HOST_INTERFACE_VERSION;
  TOperator* Operator = nullptr;
  TdmCall* DataModule = nullptr;
  TServiceLog* Log = nullptr;
  TContentSettings* ContentSettings = nullptr;
  std::string UplinkSelector;  // "1": pkg_sms_up_base; anything else: pkg_sms_up
  // What becomes of a segment whose gateway call was cut off by the end of the process, its
  // outcome unknown: false archives it as failed, true sends it once more (a repeat is then
  // possible, a loss is not).
  bool InDoubtResend = false;
  THostMetrics* Metrics = nullptr;  // null: the host publishes no metrics
  // A gateway balance under this many segments is logged once per pipe and hour; 0: never.
  int32_t LowBalance = 0;
  // The archive records of the segments a send worker sends within this many milliseconds share
  // one commit (at most 64). 0: each record is committed before the next segment is sent, so
  // that a power loss can repeat at most the segment just answered.
  int32_t ArchiveWindowMs = 20;
  // How long a send worker's journal keeps the segments it settled, to check after every
  // reconnection that the archive still has them (a failover to a standby that never got them)
  // and archive the missing ones again. 0: not kept.
  int32_t ReconcileMinutes = 10;
};
