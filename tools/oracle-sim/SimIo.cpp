#include "SimIo.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "SimState.h"

namespace sim {

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reader is gone: nothing more can be delivered, end as the real tools do.
      _exit(141);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void Output::Put(const std::string& text) {
  m_buf += text;
  if (m_buf.size() >= (1u << 16)) Flush();
}

void Output::Put(const char* text) { Put(std::string(text)); }

void Output::Flush() {
  if (m_buf.empty()) return;
  WriteAll(1, m_buf.data(), m_buf.size());
  m_buf.clear();
}

void Output::PutFiller(std::uint64_t bytes) {
  if (bytes == 0) return;
  Flush();
  static const size_t kChunk = 1u << 20;
  static std::string chunk;
  if (chunk.empty()) {
    std::string line = "FILLER ROW";
    while (line.size() < 79) line += " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    line.resize(79);
    line += '\n';
    while (chunk.size() + line.size() <= kChunk) chunk += line;
  }
  while (bytes > 0) {
    size_t n = bytes < chunk.size() ? static_cast<size_t>(bytes) : chunk.size();
    WriteAll(1, chunk.data(), n);
    bytes -= n;
  }
}

bool Input::Open(const std::string& recordPath, bool nulEnds, std::string* error) {
  m_nulEnds = nulEnds;
  if (!recordPath.empty()) {
    m_record = open(recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_record < 0) {
      *error = "cannot record input to " + recordPath + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool Input::Fill(Output* out) {
  if (m_end) return false;
  out->Flush();
  char buf[65536];
  ssize_t n;
  do {
    n = read(0, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    m_end = true;
    return false;
  }
  if (m_record >= 0) {
    const char* p = buf;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = write(m_record, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\0') {
      if (m_nulEnds) {
        m_end = true;
        return true;
      }
      continue;
    }
    m_buf += buf[i];
  }
  return true;
}

bool Input::GetLine(std::string* line, Output* out) {
  for (;;) {
    size_t nl = m_buf.find('\n', m_pos);
    if (nl != std::string::npos) {
      *line = m_buf.substr(m_pos, nl - m_pos);
      m_pos = nl + 1;
      if (m_pos > (1u << 20)) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
      }
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (!Fill(out)) {
      if (m_pos < m_buf.size()) {
        *line = m_buf.substr(m_pos);
        m_pos = m_buf.size();
        return true;
      }
      return false;
    }
  }
}

void Input::Drain(Output* out) {
  while (Fill(out)) {
  }
}

void SleepMs(long long ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void HangForever(Output* out) {
  out->Flush();
  for (;;) pause();
}

std::string FormatOracleDate(const std::string& format, std::time_t when) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  struct tm tmv;
  localtime_r(&when, &tmv);
  std::string fmt = format.empty() ? "DD-MON-YY" : format;
  std::string out;
  char num[16];
  size_t i = 0;
  auto at = [&](const char* token) { return Upper(fmt.substr(i, strlen(token))) == token; };
  while (i < fmt.size()) {
    if (at("YYYY")) {
      snprintf(num, sizeof num, "%04d", tmv.tm_year + 1900);
      out += num;
      i += 4;
    } else if (at("YY")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_year % 100);
      out += num;
      i += 2;
    } else if (at("MON")) {
      std::string m = kMonths[tmv.tm_mon];
      // The case of the element gives the case of the month: MON, Mon or mon.
      if (fmt[i + 1] == 'o') m = m.substr(0, 1) + Lower(m.substr(1));
      if (fmt[i] == 'm') m = Lower(m);
      out += m;
      i += 3;
    } else if (at("MM")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_mon + 1);
      out += num;
      i += 2;
    } else if (at("MI")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_min);
      out += num;
      i += 2;
    } else if (at("DD")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_mday);
      out += num;
      i += 2;
    } else if (at("HH24")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_hour);
      out += num;
      i += 4;
    } else if (at("HH")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_hour % 12 == 0 ? 12 : tmv.tm_hour % 12);
      out += num;
      i += 2;
    } else if (at("SS")) {
      snprintf(num, sizeof num, "%02d", tmv.tm_sec);
      out += num;
      i += 2;
    } else {
      out += fmt[i++];
    }
  }
  return out;
}

std::string BannerDate(std::time_t when) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tmv;
  localtime_r(&when, &tmv);
  char buf[64];
  snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d %d", kDays[tmv.tm_wday], kMonths[tmv.tm_mon],
           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, tmv.tm_year + 1900);
  return buf;
}

}  // namespace sim
