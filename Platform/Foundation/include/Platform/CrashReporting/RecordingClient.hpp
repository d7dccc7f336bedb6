/*
 * Implements the client interface as in-memory records guarded by one mutex. A transaction handed
 * out by `startTransaction` comes back through `transactionFinished`, where it is kept as a plain
 * value record instead of a live span. Callers inspect the results through `snapshot`, a copy that
 * later calls do not change.
 */
#pragma once
// The crash-reporting client that keeps everything in memory (and, when
// asked, in a spool folder) instead of sending it.

#include <deque>
#include <random>

#include "Platform/CrashReporting/CrashReporting.hpp"

namespace platform::crashreporting {

class RecordingClient final : public Client {
 public:
  struct FinishedTransaction {
    std::string name;
    std::string operation;
    // `TraceId` has no default constructor; the empty one keeps an unfilled record from looking
    // like a real trace.
    TraceId traceId = TraceId::empty();
    SpanId spanId = SpanId::empty();
    std::optional<SpanId> parentSpanId;
    SpanStatus status = SpanStatus::undefined;
    Date start;
    std::optional<Date> end;
    Tags tags;
    std::map<std::string, CFTypeRef> data;
    std::map<std::string, Measurement> measurements;
  };

  /// Everything the client holds, copied under its lock.
  struct Snapshot {
    bool enabled = false;
    std::optional<Options> options;
    int startCount = 0;
    int closeCount = 0;
    int flushCount = 0;
    std::optional<User> user;
    Tags tags;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<Event> events;
    std::vector<SessionRecord> sessions;
    std::vector<FinishedTransaction> transactions;
  };

  void start(Options options) override;
  void close() override;
  bool isEnabled() const override;
  void setUser(std::optional<User> user) override;
  void setTag(std::string key, std::string value) override;
  void addBreadcrumb(Breadcrumb breadcrumb) override;
  std::optional<std::string> capture(Event event, const std::function<void(Scope&)>& configureScope = {}) override;
  void startSession() override;
  void endSession() override;
  bool flush(double timeoutSeconds) override;
  // This override hides the base's name-and-operation overload, so the using-declaration below
  // brings it back; that overload builds a context and ends up here.
  std::shared_ptr<Transaction> startTransaction(TransactionContext context) override;
  using Client::startTransaction;
  void transactionFinished(const std::shared_ptr<Transaction>& transaction) override;

  Snapshot snapshot() const;
  /// Forgets recorded events, breadcrumbs, sessions and transactions.
  void clearRecords();

 private:
  bool sampled(double rate);
  void spool(const std::string& line);

  // Mutable so that const readers can lock it. It is not recursive: code holding it must not call
  // a method that locks it again.
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<Options> options_;
  int startCount_ = 0;
  int closeCount_ = 0;
  int flushCount_ = 0;
  std::optional<User> user_;
  Tags tags_;
  // A deque lets the oldest entry leave the front cheaply: with the default limit of 100, the
  // 101st pushes out the first.
  std::deque<Breadcrumb> breadcrumbs_;
  std::vector<Event> events_;
  std::vector<SessionRecord> sessions_;
  std::vector<FinishedTransaction> transactions_;
  // Each draw changes the engine's state, so concurrent draws need the lock.
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace platform::crashreporting
