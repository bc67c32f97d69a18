// Draws a step board on its terminal for the terminal test: a few redraws with a line printed
// above, a question asked on the board, then the final board.
#include <cstdlib>
#include <thread>

#include "base/log_sink.hpp"
#include "base/style.hpp"
#include "runs/step_board.hpp"
#include "sys/stream_io.hpp"

using namespace quarrytide;

int main() {
  const char* no_color = std::getenv("NO_COLOR");
  set_style_flags(choose_style_flags(false, false, sys::is_terminal(1),
                                     no_color ? std::optional<std::string_view>(no_color) : std::nullopt));
  open_step_board("install");
  std::thread ticker([] { board_ticker(); });
  print_board_line_locked(LogLevel::Info, "found rustic 0.12.0");
  for (int step = 1; step <= 6; ++step) {
    change_step_board([&](StepBoard& board) {
      if (board.current) finish_board_step(board, std::nullopt, "step done");
      begin_board_step(board, "step " + std::to_string(step));
    });
    if (step == 3) write_log_record("holds", LogLevel::Info, "docs", "waiting for nas");
  }
  auto yes = prompt_yes_no("go on with the install?", "go on?");
  change_step_board([&](StepBoard& board) {
    finish_board_step(board, std::nullopt, yes && *yes ? "answered yes" : "answered no");
  });
  auto board = close_step_board();
  ticker.join();
  print_final_step_board(*board);
  write_log_record("holds", LogLevel::Info, std::nullopt, "end of board");
  return 0;
}
