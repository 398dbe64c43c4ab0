// Standard input and output of the stand-in, as the real tools treat them: input read in
// lines (up to a NUL byte or the end of the stream), output collected and written in
// large pieces, flushed before the program would wait for input.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace sim {

class Output {
 public:
  void Put(const std::string& text);
  void Put(const char* text);
  // Exactly `bytes` bytes of filler rows (lines of 80 characters), written straight to
  // the descriptor in large writes so that hundreds of MiB cost little time.
  void PutFiller(std::uint64_t bytes);
  void Flush();

 private:
  std::string m_buf;
};

class Input {
 public:
  // `recordPath`: when not empty, every byte read is appended to this file.
  // `nulEnds`: a NUL byte ends the input; otherwise NUL bytes are dropped and reading goes
  // on until the end of the stream.
  bool Open(const std::string& recordPath, bool nulEnds, std::string* error);
  // The next line without its line feed; false at the end of the input. `out` is flushed
  // before the program blocks on a read.
  bool GetLine(std::string* line, Output* out);
  // Reads (and records) everything up to the end of the input.
  void Drain(Output* out);

 private:
  bool Fill(Output* out);
  std::string m_buf;
  size_t m_pos = 0;
  bool m_end = false;
  bool m_nulEnds = true;
  int m_record = -1;
};

void SleepMs(long long ms);
[[noreturn]] void HangForever(Output* out);

// Oracle date formatting for the elements the tools print: YYYY YY MM MON Mon DD HH24 HH
// MI SS; other characters pass through. An empty format means DD-MON-YY.
std::string FormatOracleDate(const std::string& format, std::time_t when);
// "Tue Jan 2 10:00:00 2024" as in the tools' banners.
std::string BannerDate(std::time_t when);

}  // namespace sim
