// The computer opponent's worker thread: one search at a time, started with a
// copy of the board, polled by the frame loop without waiting, stopped at
// once through an atomic flag (F1, quitting, destruction).
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include "game/search.h"

class TComputerPlayer {
 public:
  TComputerPlayer() = default;
  TComputerPlayer(const TComputerPlayer&) = delete;
  TComputerPlayer& operator=(const TComputerPlayer&) = delete;
  ~TComputerPlayer() { Stop(); }

  // Starts thinking about `board` (a search still running is stopped first).
  void Start(const TSearchBoard& board, const TSearchLimits& limits);
  // True from Start until the result has been taken or the search stopped.
  bool Thinking() const { return thread_.joinable(); }
  // The finished search's result, once; nothing while it is still thinking.
  // Never blocks for longer than joining a thread that has already ended.
  std::optional<TSearchResult> Poll();
  // Stops a running search and waits for its thread (a few thousand nodes at
  // most); its result is dropped.
  void Stop();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  // Written by the worker before it sets done_, read here only after done_.
  TSearchResult result_;
  // Used only by the worker while a thread runs.
  TTransTable table_;
};
