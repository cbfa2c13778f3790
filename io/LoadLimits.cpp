/*
 * Implements the decode budget shared between loads and the per-thread load scope. A TImLoadScope
 * installs itself as the thread's allocation gate and active scope, and restores the previous ones
 * on destruction, so scopes nest. Charge and ExpectActive first refuse anything past the whole
 * limit, then Reserve grows the load's held share through Acquire. Release returns a load's whole
 * share and wakes every waiter.
 */
#include "io/LoadLimits.h"

#include <unistd.h>

#include <algorithm>

#include "io/ImStream.h"

namespace {

// This is the innermost scope on this thread. The static helpers act on it, so a reader running
// outside any load charges nothing.
thread_local TImLoadScope* gActiveScope = nullptr;

}  // namespace

int64_t TImDecodeBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

int64_t TImDecodeBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

void TImDecodeBudget::Acquire(int64_t bytes, bool holding) {
  if (bytes <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding) {
    ++waitingHolders_;
    // waitingHolders_ includes this caller. With holders_ 2 and both waiting, the difference is 0,
    // so the bytes are granted even above the limit.
    changed_.wait(lock, [&] { return used_ + bytes <= limit_ || holders_ - waitingHolders_ <= 0; });
    --waitingHolders_;
  } else {
    // When used_ is 0, a request passes even if it exceeds the limit: limit 100, bytes 150 passes.
    changed_.wait(lock, [&] { return used_ + bytes <= limit_ || used_ == 0; });
    // Only a first acquisition counts a holder, which matches the single decrement in Release.
    ++holders_;
  }
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  // A holder that stopped waiting changes what the other waiting holders see.
  if (holding) changed_.notify_all();
}

void TImDecodeBudget::Release(int64_t bytes) {
  if (bytes <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ = std::max<int64_t>(0, used_ - bytes);
    holders_ = std::max(0, holders_ - 1);
  }
  changed_.notify_all();
}

int64_t TImDecodeBudget::DefaultLimit() {
  const int64_t gib = int64_t(1) << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return gib;
  // For example, 8 GiB of memory gives 2 GiB, which is capped to 1 GiB, while 2 GiB of memory
  // gives 512 MiB.
  return std::min(gib, static_cast<int64_t>(pages) * pageSize / 4);
}

std::shared_ptr<TImDecodeBudget> TImDecodeBudget::Shared() {
  static const std::shared_ptr<TImDecodeBudget> shared = std::make_shared<TImDecodeBudget>(DefaultLimit());
  return shared;
}

TImLoadScope::TImLoadScope(const TImLoadLimits& limits, int64_t& held)
    : limits_(limits), held_(held), previousGate_(ImThreadAllocationGate()), previousScope_(gActiveScope) {
  ImThreadAllocationGate() = this;
  gActiveScope = this;
}

TImLoadScope::~TImLoadScope() {
  ImThreadAllocationGate() = previousGate_;
  gActiveScope = previousScope_;
}

// tooLarge_ is set before throwing so the loader can later tell a refusal from other errors.
void TImLoadScope::Refuse() {
  tooLarge_ = true;
  throw TImTooLargeError();
}

void TImLoadScope::Reserve(int64_t total) {
  // held_ only grows. A total within it draws on the existing share without touching the budget.
  if (total > held_) {
    limits_.Budget->Acquire(total - held_, held_ > 0);
    held_ = total;
  }
}

void TImLoadScope::Charge(int64_t bytes) {
  if (bytes <= 0 || !limits_.Budget) return;
  // The comparison is written against Limit minus charged_ to avoid overflow: limit 100, charged
  // 60, bytes 50 is refused.
  if (bytes > limits_.Budget->Limit() - charged_) Refuse();
  Reserve(charged_ + bytes);
  charged_ += bytes;
}

void TImLoadScope::ChargeActive(int64_t bytes) {
  if (gActiveScope) gActiveScope->Charge(bytes);
}

void TImLoadScope::RefundActive(int64_t bytes) {
  // Only the charge drops, clamped at zero. held_ is kept, so freed bytes stay reserved.
  if (gActiveScope && bytes > 0) gActiveScope->charged_ -= std::min(bytes, gActiveScope->charged_);
}

void TImLoadScope::ExpectActive(int64_t bytes) {
  TImLoadScope* scope = gActiveScope;
  if (!scope || !scope->limits_.Budget || bytes <= 0) return;
  if (bytes > scope->limits_.Budget->Limit() - scope->charged_) scope->Refuse();
  // The share is reserved, but charged_ is left unchanged.
  scope->Reserve(scope->charged_ + bytes);
}

const TImLoadLimits& ImActiveLimits() {
  static const TImLoadLimits defaults;
  return gActiveScope ? gActiveScope->Limits() : defaults;
}

int64_t ImActiveMaxPixels() { return ImActiveLimits().MaxPixels; }
