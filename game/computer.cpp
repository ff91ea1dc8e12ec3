#include "game/computer.h"

void TComputerPlayer::Start(const TSearchBoard& board, const TSearchLimits& limits) {
  Stop();
  stop_.store(false);
  done_.store(false);
  thread_ = std::thread([this, board, limits] {
    result_ = SearchBestMove(board, limits, stop_, table_);
    done_.store(true, std::memory_order_release);
  });
}

std::optional<TSearchResult> TComputerPlayer::Poll() {
  if (!thread_.joinable() || !done_.load(std::memory_order_acquire)) return std::nullopt;
  thread_.join();
  return result_;
}

void TComputerPlayer::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
}
