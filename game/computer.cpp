#include "game/computer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void TComputerPlayer::Start(const TSearchBoard& board, const TSearchLimits& limits) {
  Stop();
  stop_.store(false);
  done_.store(false);
  thread_ = std::thread([this, board, limits] {
    // Below the frame loop and the renderer's threads: on a busy machine the
    // search gets less done, the frames stay on time. Best effort only.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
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
