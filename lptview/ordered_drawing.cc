/*
 * Gathers sheets into runs, lets worker threads draw those in parallel, and hands the results over
 * in the order the sheets came. submit puts a run into two queues: a worker pops it from toDraw_,
 * and the thread that calls add and finish pops it from toTake_ once done is set. The mutex covers
 * the change of hands, so a run's sheets, result and error need no lock of their own.
 */
#include "lptview/ordered_drawing.h"

#include "lptview/sheet_painter.h"

namespace lptview {

OrderedDrawing::OrderedDrawing(int threads, std::size_t sheetsPerRun, MakePainter makePainter,
                               Draw draw, Take take)
    : sheetsPerRun_(sheetsPerRun),
      makePainter_(std::move(makePainter)),
      draw_(std::move(draw)),
      take_(std::move(take)),
      maxInFlight_(static_cast<std::size_t>(threads) * 2) {
  for (int t = 0; t < threads; ++t) workers_.emplace_back([this, t] { work(t + 1); });
}

OrderedDrawing::~OrderedDrawing() {
  stop();
}

void OrderedDrawing::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void OrderedDrawing::work(int worker) {
  std::unique_ptr<SheetPainter> painter;
  for (;;) {
    std::shared_ptr<Run> run;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workReady_.wait(lock, [this] { return stopping_ || !toDraw_.empty(); });
      // Stopping alone does not end a worker: runs still queued are drawn first, so stop waits for
      // them too.
      if (toDraw_.empty()) return;
      run = toDraw_.front();
      toDraw_.pop_front();
    }
    try {
      if (!painter) painter = makePainter_(worker);
      run->result = draw_(*painter, run->sheets);
    } catch (...) {
      // Kept with the run: takeDone rethrows it on the caller's thread when this run's turn comes.
      run->error = std::current_exception();
    }
    run->sheets.clear();
    run->sheets.shrink_to_fit();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run->done = true;
    }
    runDone_.notify_all();
  }
}

void OrderedDrawing::submit() {
  auto run = std::make_shared<Run>();
  run->count = gathering_.size();
  run->sheets = std::move(gathering_);
  gathering_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toDraw_.push_back(run);
    toTake_.push_back(run);
  }
  workReady_.notify_one();
  // With 4 threads maxInFlight_ is 8: once the eighth run is queued, 8 - 8 + 1 = 1 run must be
  // taken before add returns, which bounds the memory held.
  takeDone(toTake_.size() >= maxInFlight_ ? toTake_.size() - maxInFlight_ + 1 : 0);
}

// Hands over the finished runs at the head of the order, waiting for at least `atLeast`.
void OrderedDrawing::takeDone(std::size_t atLeast) {
  for (;;) {
    std::shared_ptr<Run> run;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (toTake_.empty()) return;
      if (atLeast > 0) {
        runDone_.wait(lock, [this] { return toTake_.front()->done; });
      } else if (!toTake_.front()->done) {
        return;
      }
      run = toTake_.front();
      toTake_.pop_front();
    }
    if (atLeast > 0) --atLeast;
    if (run->error) std::rethrow_exception(run->error);
    take_(std::move(run->result), run->count);
  }
}

void OrderedDrawing::add(const Sheet& sheet) {
  gathering_.push_back(sheet);
  if (gathering_.size() >= sheetsPerRun_) submit();
}

void OrderedDrawing::finish() {
  if (!gathering_.empty()) submit();
  takeDone(toTake_.size());
  stop();
}

}  // namespace lptview
