// Starts a child through the runner while every allocation fails in the child only (this
// program replaces operator new), so that the child's set-up meets std::bad_alloc wherever it
// allocates. Prints what each process that returns to this code saw; a correct runner has
// only this process print, and its child ends with a set-up exit code.
//
// Usage: child-nomem unix|unix-nolog|direct PROGRAM USER
// Output: "main PID" first, then one line "PID: <outcome>" per process that came back.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "oralib/ChildProcess.h"
#include "platform/Log.h"

namespace {

std::atomic<bool> g_armed{false};
pid_t g_parent = 0;

bool FailHere() { return g_armed.load(std::memory_order_relaxed) && getpid() != g_parent; }

void* Allocate(std::size_t size) {
  if (FailHere()) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (FailHere()) return nullptr;
  return std::malloc(size ? size : 1);
}

void Say(const std::string& line) {
  std::string text = std::to_string(getpid()) + ": " + line + "\n";
  ssize_t ignored = write(1, text.data(), text.size());
  (void)ignored;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: child-nomem unix|unix-nolog|direct PROGRAM USER\n");
    return 2;
  }
  const std::string mode = argv[1];
  g_parent = getpid();
  std::string first = "main " + std::to_string(g_parent) + "\n";
  if (write(1, first.data(), first.size()) < 0) return 3;

  EvEvent event;
  EvEvent* log = mode == "unix-nolog" ? nullptr : &event;
  char arg0[] = "child-report";
  char arg1[] = "ids";
  char* args[] = {arg0, arg1, nullptr};
  try {
    OraChildProcess child;
    g_armed = true;
    int rc = mode == "direct"
                 ? child.Initialize(argv[2], args, argv[3], nullptr, nullptr, log, true, false,
                                    false, nullptr, true)
                 : child.InitializeUnix(argv[2], args, argv[3], nullptr, nullptr, log, true,
                                        false, false, nullptr);
    g_armed = false;
    if (rc != 0) {
      Say("start " + std::to_string(rc));
      return 0;
    }
    std::string out;
    char buffer[256];
    while (child.ReadBuf(buffer, sizeof buffer, nullptr) == 0) out += buffer;
    if (mode == "direct") {
      int status = 0;
      while (waitpid(child.m_childPid, &status, 0) < 0) {
      }
      Say("child exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
          " output [" + out + "]");
    } else {
      int waited = child.Wait();
      Say("wait " + std::to_string(waited) + " lastErr " + std::to_string(child.GetLastErr()) +
          " output [" + out + "]");
    }
    child.Finalize();
  } catch (const std::exception& e) {
    Say(std::string("caught ") + e.what());
  }
  return 0;
}
