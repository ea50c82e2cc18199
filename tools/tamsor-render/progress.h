// A one-line progress bar on a terminal. Silent when disabled, so callers need not check.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace render {

class ProgressBar {
 public:
  // `total` frames at `rate`, negative when not known (the time done is shown, without a bar); draws on `out` only
  // when `enabled` (a terminal, not --quiet).
  ProgressBar(int64_t total, int rate, bool enabled, std::FILE* out = stderr);
  // Clears the line if still drawn, so that an error message starts on a clean line.
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Redraws at most ten times a second.
  void update(int64_t done);
  // Clears the line; nothing when nothing was drawn.
  void finish();

 private:
  void draw(int64_t done);

  int64_t total_;
  int rate_;
  bool enabled_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point last_{};
  bool drawn_ = false;
};

}  // namespace render
