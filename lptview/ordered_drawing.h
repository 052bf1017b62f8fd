// Sheets drawn on worker threads, in runs, with the results handed back in order.
//
// cairo draws one surface on one thread; runs of sheets drawn side by side keep a long stream
// from being limited by one core. At most a few runs per worker are in memory at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lptview/page_model.h"

namespace lptview {

class SheetPainter;

class OrderedDrawing {
 public:
  // Draws a run of sheets with a painter of the worker's own; the result is any byte string.
  using Draw = std::function<std::string(SheetPainter&, const std::vector<Sheet>&)>;
  using MakePainter = std::function<std::unique_ptr<SheetPainter>(int worker)>;
  // Called on the thread that gives the sheets, in their order.
  using Take = std::function<void(std::string&&, std::size_t sheets)>;

  OrderedDrawing(int threads, std::size_t sheetsPerRun, MakePainter makePainter, Draw draw,
                 Take take);
  ~OrderedDrawing();
  OrderedDrawing(const OrderedDrawing&) = delete;
  OrderedDrawing& operator=(const OrderedDrawing&) = delete;

  // Either may rethrow a failure of a worker or of `take`.
  void add(const Sheet& sheet);
  // Draws the sheets still gathered and waits for every run.
  void finish();

 private:
  struct Run {
    std::vector<Sheet> sheets;
    std::size_t count = 0;
    std::string result;
    std::exception_ptr error;
    bool done = false;
  };

  void work(int worker);
  void submit();
  void takeDone(std::size_t atLeast);
  void stop();

  std::size_t sheetsPerRun_;
  MakePainter makePainter_;
  Draw draw_;
  Take take_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable runDone_;
  std::deque<std::shared_ptr<Run>> toDraw_;
  std::deque<std::shared_ptr<Run>> toTake_;
  std::vector<Sheet> gathering_;
  std::size_t maxInFlight_;
  bool stopping_ = false;
};

}  // namespace lptview
