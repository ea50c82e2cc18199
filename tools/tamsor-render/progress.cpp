/*
 * Shows progress by redrawing one terminal line in place: each draw starts with a carriage return
 * and ends without a newline, so the next text covers it. update() limits how often draw() runs,
 * and draw() sets the flag that tells finish() there is a line to erase.
 */
#include "tools/tamsor-render/progress.h"

#include <string>

namespace render {

namespace {

std::string clock(int64_t frames, int rate) {
  const int64_t s = rate > 0 ? frames / rate : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

}  // namespace

// A total of 0 turns the bar off, as there is nothing to measure progress against.
ProgressBar::ProgressBar(int64_t total, int rate, bool enabled, std::FILE* out)
    : total_(total), rate_(rate), enabled_(enabled && total != 0), out_(out) {}

void ProgressBar::update(int64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw(done);
}

void ProgressBar::draw(int64_t done) {
  if (total_ < 0) {
    std::fprintf(out_, "\rrendering  %s", clock(done, rate_).c_str());
    std::fflush(out_);
    drawn_ = true;
    return;
  }
  constexpr int kWidth = 40;
  const double part = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
  // A quarter done gives 10 marks. The resize below pads the rest with dots, or cuts the bar back
  // to kWidth when `done` exceeds the total.
  const int filled = static_cast<int>(part * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(out_, "\rrendering [%s] %3d%%  %s / %s", bar.c_str(), static_cast<int>(part * 100),
               clock(done, rate_).c_str(), clock(total_, rate_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace render
