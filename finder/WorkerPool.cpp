/*
 * Runs batches of indexed tasks on the started threads plus the calling thread. Run publishes the
 * task, the count and a new batch number under the mutex, wakes the workers and drains alongside
 * them as worker 0, each index coming once from an atomic counter. The last worker to finish
 * signals done_, on which Run waits.
 */
#include "finder/WorkerPool.h"

#include <system_error>

int TWorkerPool::CoreCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

TWorkerPool::TWorkerPool(int threads) {
  if (threads <= 0) threads = CoreCount();
  // A thread the system refuses is done without: the caller takes part in
  // every batch, so the pool works with whatever started.
  for (int w = 1; w < threads; ++w) {
    try {
      threads_.emplace_back([this, w] { WorkerLoop(w); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TWorkerPool::Drain(int worker) {
  for (;;) {
    const int k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= count_) return;
    (*task_)(k, worker);
  }
}

void TWorkerPool::WorkerLoop(int worker) {
  // seen is the last batch number served, so a worker that wakes late still serves each batch
  // exactly once; quit_ is tested first.
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || batch_ != seen; });
    if (quit_) return;
    seen = batch_;
    lock.unlock();
    Drain(worker);
    lock.lock();
    // Every started worker decrements busy_ once per batch, even with no index left, so Run's wait
    // ends only after all have left Drain.
    if (--busy_ == 0) done_.notify_one();
  }
}

void TWorkerPool::Run(int count, const std::function<void(int, int)>& task) {
  if (count <= 0) return;
  if (threads_.empty() || count == 1) {
    for (int k = 0; k < count; ++k) task(k, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<int>(threads_.size());
    ++batch_;
  }
  wake_.notify_all();
  Drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
}
