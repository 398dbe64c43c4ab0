#include "platform/Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "OsUsers.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Runtime.h"
#include "platform/Snapshot.h"

namespace fs = std::filesystem;

namespace {

// Time-outs below are in units of 20 ms: 600 units (what the agent passes) are 12 seconds, a
// generous bound for a healthy exchange; short waits that must run out use a few units.
const char* kUnitMs = "20";
const int kLong = 600;
const int kShort = 10;

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZU_NET_TIMEOUT_UNIT_MS", kUnitMs, 1);
    registry_ = std::make_unique<oratest::TempRegistry>();
    service_ = "OraDBCleanup." + std::to_string(getpid());
  }
  void TearDown() override {
    registry_.reset();
    unsetenv("ZU_NET_TIMEOUT_UNIT_MS");
  }

  std::string SocketPath() { return CZuNetwork::SocketPathFor(service_.c_str(), nullptr); }

  // Starts the peer helper in `mode` against this test's service.
  void StartPeer(ZuProcess& proc, const std::string& mode, const std::string& extra = "") {
    std::string error;
    std::string args = "net_peer " + mode + " " + service_ + (extra.empty() ? "" : " " + extra);
    ASSERT_EQ(1, proc.StartProcess(oratest::HelperPath("net_peer").c_str(), args.c_str(), &error, 0)) << error;
  }

  int WaitPeer(ZuProcess& proc) {
    int status = -2;
    std::string error;
    EXPECT_EQ(1, proc.WaitForProcessToEnd(&status, &error, 60)) << error;
    return status;
  }

  std::unique_ptr<oratest::TempRegistry> registry_;
  std::string service_;
};

void PutU32(std::string& out, uint32_t v) {
  uint32_t n = htonl(v);
  out.append(reinterpret_cast<const char*>(&n), 4);
}

std::string Header(uint32_t magic, uint32_t kind, uint32_t type, uint32_t length) {
  std::string h;
  PutU32(h, magic);
  PutU32(h, kind);
  PutU32(h, type);
  PutU32(h, length);
  return h;
}

SMVolSnapInfo SampleSnapshot() {
  SMVolSnapInfo info;
  info.setSourceVolume("/dev/vg0/oradata");
  info.setSnapVolume("/dev/vg0/oradata_snap1");
  info.setMountPoint("/mnt/clone/ORCL");
  info.setSnapId(81985529216486895ULL);
  info.setCreationTime(1700000123);
  info.addMetaData(SMMetaDataInfo(12, "volume-group=vg0"));
  info.addMetaData(SMMetaDataInfo(38, "<clone sid=\"ORCL2\"/>"));
  return info;
}

}  // namespace

TEST(NetworkNames, ServiceNamesMapInsideTheRuntimeFolderOnly) {
  oratest::TempRegistry registry;
  const std::string runtime = registry.Root() + "/Instance001/.run";
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"OraDBCleanup.42", runtime + "/OraDBCleanup.42.sock", ""},
      {"a_b-C.9", runtime + "/a_b-C.9.sock", ""},
      {"", "", "invalid service name ''"},
      {"../etc/x", "", "invalid service name '../etc/x'"},
      {"a/b", "", "invalid service name 'a/b'"},
      {".hidden", "", "invalid service name '.hidden'"},
      {"two words", "", "invalid service name 'two words'"},
      {"x;rm", "", "invalid service name 'x;rm'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(c.path, CZuNetwork::SocketPathFor(c.name, &error));
    EXPECT_EQ(c.error, error);
  }
  // A name may have 64 characters, but the whole socket path must fit the kernel's 107 bytes.
  const std::string longest(64, 'n'), tooLong(65, 'n');
  std::string error;
  EXPECT_EQ("", CZuNetwork::SocketPathFor(longest.c_str(), &error));
  EXPECT_EQ("socket path too long: " + runtime + "/" + longest + ".sock", error);
  EXPECT_EQ("", CZuNetwork::SocketPathFor(tooLong.c_str(), &error));
  EXPECT_EQ("invalid service name '" + tooLong + "'", error);
  EXPECT_EQ("", CZuNetwork::SocketPathFor(nullptr, &error));
  // The default folder is made private to this user.
  EXPECT_EQ(fs::perms::owner_all, fs::status(runtime).permissions());

  registry.Set("Base", "dZURUNTIMEDIR", registry.Dir() + "/s/");
  EXPECT_EQ(registry.Dir() + "/s/s.sock", CZuNetwork::SocketPathFor("s", &error));
  EXPECT_TRUE(fs::is_directory(registry.Dir() + "/s"));
  if (registry.Dir().size() + 3 + 64 + 5 <= 107) {
    EXPECT_EQ(registry.Dir() + "/s/" + longest + ".sock", CZuNetwork::SocketPathFor(longest.c_str(), &error));
  }
}

// A runtime folder that is already there is taken only when it is our own and closed to
// others: whoever may write in it could put his own socket where a service expects ours.
TEST(NetworkNames, RuntimeFolderMustBeOwnedAndClosedToOthers) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to hand a folder to another user";
  oratest::TempRegistry registry;
  oratest::OsUser other("zurun");
  const std::string dir = registry.Dir() + "/run";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;  // empty: the folder is used
  } cases[] = {
      {"missing: created private", [] {}, ""},
      {"0700 of our own", [&] { ASSERT_EQ(0, mkdir(dir.c_str(), 0700)); }, ""},
      {"0755 of our own", [&] { ASSERT_EQ(0, mkdir(dir.c_str(), 0755)); }, ""},
      {"0777",
       [&] {
         ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
         ASSERT_EQ(0, chmod(dir.c_str(), 0777));
       },
       "the runtime folder " + dir + " has mode 0777; group and others must not write in it"},
      {"1777 like /tmp",
       [&] {
         ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
         ASSERT_EQ(0, chmod(dir.c_str(), 01777));
       },
       "the runtime folder " + dir + " has mode 1777; group and others must not write in it"},
      {"group-writable",
       [&] {
         ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
         ASSERT_EQ(0, chmod(dir.c_str(), 0770));
       },
       "the runtime folder " + dir + " has mode 0770; group and others must not write in it"},
      {"another user's",
       [&] {
         ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
         ASSERT_EQ(0, chown(dir.c_str(), other.uid(), other.gid()));
       },
       "the runtime folder " + dir + " is owned by uid " + std::to_string(other.uid()) +
           "; it must be owned by root"},
      {"a link to a good folder",
       [&] {
         ASSERT_EQ(0, mkdir((dir + ".real").c_str(), 0700));
         ASSERT_EQ(0, symlink((dir + ".real").c_str(), dir.c_str()));
       },
       "the runtime folder " + dir + " is not a directory"},
  };
  registry.Set("Base", "dZURUNTIMEDIR", dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::remove_all(dir + ".real");
    c.prepare();
    if (HasFatalFailure()) return;
    std::string error = "untouched";
    const std::string got = ZuRuntimeDirectory(&error);
    if (c.error.empty()) {
      EXPECT_EQ(dir, got);
      EXPECT_EQ("untouched", error);
      EXPECT_EQ(dir + "/svc.sock", CZuNetwork::SocketPathFor("svc", &error));
    } else {
      EXPECT_EQ("", got);
      EXPECT_EQ(c.error, error);
      // Every user of the folder refuses it with the same words.
      std::string why;
      EXPECT_EQ("", CZuNetwork::SocketPathFor("svc", &why));
      EXPECT_EQ(c.error, why);
      CZuNetwork listener;
      EXPECT_TRUE(listener.Listen("svc", CSessionPort(), 0).IsError());
      EXPECT_EQ(-1, uxsvc_checkin("job"));
      EXPECT_FALSE(fs::exists(dir + "/checkin.log"));
    }
  }
}

TEST(NetworkNames, TimeoutUnitComesFromEnvironmentThenRegistry) {
  oratest::TempRegistry registry;
  unsetenv("ZU_NET_TIMEOUT_UNIT_MS");
  EXPECT_EQ(1000, ZuNetTimeoutUnitMs());
  registry.Set("Base", "nZUNETTIMEOUTUNITMS", "25");
  EXPECT_EQ(25, ZuNetTimeoutUnitMs());
  struct Case {
    const char* env;
    long unit;
  } cases[] = {{"7", 7}, {"0", 25}, {"-3", 25}, {"12ms", 25}, {"", 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    setenv("ZU_NET_TIMEOUT_UNIT_MS", c.env, 1);
    EXPECT_EQ(c.unit, ZuNetTimeoutUnitMs());
  }
  unsetenv("ZU_NET_TIMEOUT_UNIT_MS");
}

TEST_F(NetworkTest, TwoProcessesAttachAndHandOverTheSnapshot) {
  ASSERT_EQ(0, Mdn::RegisterSubsystem());
  CZuNetwork listener;
  CSessionPort port(0, 0);
  CQiError err = listener.Listen(service_.c_str(), port, 0);
  ASSERT_TRUE(err.Success()) << err.AsString();
  struct stat st;
  ASSERT_EQ(0, stat(SocketPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  oratest::TempDir dir;
  const std::string out = dir.Sub("received.txt");
  ZuProcess peer;
  StartPeer(peer, "receive", out);

  CZuNetwork conn;
  bool timedOut = true;
  err = listener.Accept(conn, kLong, timedOut);
  ASSERT_TRUE(err.Success()) << err.AsString();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(peer.GetChildPid(), conn.GetPeerPid());

  CNMessageBase* hello = nullptr;
  err = conn.ReplyAttach(kLong, timedOut, &hello);
  ASSERT_TRUE(err.Success()) << err.AsString();
  std::unique_ptr<CNMessageBase> owned(hello);
  ASSERT_NE(nullptr, hello);
  EXPECT_EQ(Mdn::OracleOSCBackupScriptCache::kType, hello->getType());
  EXPECT_EQ("ORCL", hello->getstring(Mdn::OracleOSCBackupScriptCache::kInstanceName));
  EXPECT_EQ(1700000000, hello->getint64(Mdn::OracleOSCBackupScriptCache::kCachedAt));

  // The message as the clone clean-up sends it: a zeroed 248-byte buffer, 8 header bytes.
  char buffer[248];
  zusDatabuf_v2 data(buffer, sizeof buffer);
  std::string why;
  ASSERT_EQ(0, MMMsgSnapWrapper::fillMessage(SampleSnapshot(), &data, &why)) << why;
  err = conn.SendXDRMessage(0x200003D2, &data, 0, kLong, timedOut);
  MMMsgSnapWrapper::freeXDRStruct(&data);
  ASSERT_TRUE(err.Success()) << err.AsString();
  err = conn.Disconnect(kLong, timedOut);
  EXPECT_TRUE(err.Success()) << err.AsString();
  EXPECT_FALSE(conn.isConnected());

  EXPECT_EQ(0, WaitPeer(peer));
  std::string payloadSize;
  {
    zusDatabuf_v2 again(buffer, sizeof buffer);
    ASSERT_EQ(0, MMMsgSnapWrapper::fillMessage(SampleSnapshot(), &again, &why));
    std::string bytes;
    ASSERT_EQ(0, MMMsgSnapWrapper::encodeMessage(again, bytes, &why));
    MMMsgSnapWrapper::freeXDRStruct(&again);
    payloadSize = std::to_string(bytes.size());
  }
  EXPECT_EQ("type=0x200003D2 bytes=" + payloadSize +
                "\n"
                "header=8 bytes, all zero\n"
                "source=/dev/vg0/oradata\n"
                "snap=/dev/vg0/oradata_snap1\n"
                "mount=/mnt/clone/ORCL\n"
                "id=81985529216486895\n"
                "time=1700000123\n"
                "meta 12 volume-group=vg0\n"
                "meta 38 <clone sid=\"ORCL2\"/>\n"
                "end=" + std::to_string(ECONNRESET) + " peer disconnected\n",
            oratest::ReadFile(out));

  // Stopping the listener removes its socket file.
  err = listener.Disconnect(kShort, timedOut);
  EXPECT_TRUE(err.Success()) << err.AsString();
  EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(NetworkTest, PeerThatDiesInTheMiddleOfAFrameGivesAnError) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  ZuProcess peer;
  StartPeer(peer, "cut");
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  ASSERT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  uint32_t type = 0;
  std::string payload;
  CQiError err = conn.ReceiveMessage(type, payload, kLong, timedOut);
  EXPECT_EQ(EPROTO, err.GetErrorCode());
  EXPECT_EQ("peer closed the connection in the middle of a frame (26 of 116 bytes)", err.GetMessage());
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(0, WaitPeer(peer));
  // The connection is done for; nothing more is read from it.
  err = conn.ReceiveMessage(type, payload, kShort, timedOut);
  EXPECT_EQ(ENOTCONN, err.GetErrorCode());
  EXPECT_EQ("connection is unusable after an earlier error", err.GetMessage());
}

TEST_F(NetworkTest, PeerThatStallsInTheMiddleOfAFrameTimesOutInsteadOfHanging) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  ZuProcess peer;
  StartPeer(peer, "stall");
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  ASSERT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  uint32_t type = 0;
  std::string payload;
  CQiError err = conn.ReceiveMessage(type, payload, kShort, timedOut);
  EXPECT_EQ(ETIMEDOUT, err.GetErrorCode());
  EXPECT_EQ("timed out in the middle of a frame (8 of 16 bytes)", err.GetMessage());
  EXPECT_TRUE(timedOut);
  kill(peer.GetChildPid(), SIGKILL);
  EXPECT_EQ(-1, WaitPeer(peer));
}

TEST_F(NetworkTest, PeerAbortCarriesItsStatus) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  ZuProcess peer;
  StartPeer(peer, "abort");
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  ASSERT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  uint32_t type = 0;
  std::string payload;
  CQiError err = conn.ReceiveMessage(type, payload, kLong, timedOut);
  EXPECT_EQ(ECONNABORTED, err.GetErrorCode());
  EXPECT_EQ("peer aborted the connection (status 7, error 1234567890123, 9)", err.GetMessage());
  EXPECT_EQ(7, conn.GetPeerAbortStatus().statusType);
  EXPECT_EQ(1234567890123LL, conn.GetPeerAbortStatus().errorCode);
  EXPECT_EQ(9, conn.GetPeerAbortStatus().errorType);
  EXPECT_EQ(0, WaitPeer(peer));
}

TEST_F(NetworkTest, PeerThatNeverConnectsEndsTheAcceptAfterItsTimeout) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(3, 4), 0).Success());
  EXPECT_EQ(3, listener.GetSessionPort().getPort());
  CZuNetwork conn;
  bool timedOut = false;
  CQiError err = listener.Accept(&conn, kShort, timedOut);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(ETIMEDOUT, err.GetErrorCode());
  EXPECT_EQ("no peer connected to service " + service_ + " in time", err.GetMessage());
  EXPECT_FALSE(conn.isConnected());
  err = listener.Disconnect(kShort, timedOut);
  EXPECT_TRUE(err.Success());
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(fs::exists(SocketPath()));
  EXPECT_EQ(ENOTCONN, listener.Disconnect(kShort, timedOut).GetErrorCode());
}

TEST_F(NetworkTest, ServerAbortReachesTheClientWithItsStatus) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  CQiError clientAttach, clientReceive;
  zusStatus seen{0, 0, 0};
  std::thread client([&] {
    CZuNetwork net;
    bool timedOut = false;
    if (net.Connect(service_.c_str(), kLong, timedOut).IsError()) return;
    clientAttach = net.Attach(kLong, timedOut);
    uint32_t type = 0;
    std::string payload;
    clientReceive = net.ReceiveMessage(type, payload, kLong, timedOut);
    seen = net.GetPeerAbortStatus();
  });
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  ASSERT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  // The clean-up's status after a failed reply: 2, the error code widened, 2.
  CQiError abortErr = conn.AbortConnection(zusStatus{2, static_cast<int64_t>(0x80000001u), 2}, kLong);
  client.join();
  EXPECT_TRUE(abortErr.Success()) << abortErr.AsString();
  EXPECT_FALSE(conn.isConnected());
  EXPECT_TRUE(clientAttach.Success()) << clientAttach.AsString();
  EXPECT_EQ(ECONNABORTED, clientReceive.GetErrorCode());
  EXPECT_EQ(2, seen.statusType);
  EXPECT_EQ(0x80000001LL, seen.errorCode);
  EXPECT_EQ(2, seen.errorType);
}

TEST_F(NetworkTest, ClientWaitsForAListenerThatStartsLater) {
  CQiError connectErr(EINVAL, "not run", FX_HERE);
  bool clientTimedOut = true;
  std::thread client([&] {
    CZuNetwork net;
    connectErr = net.Connect(service_.c_str(), kLong, clientTimedOut);
    if (connectErr.Success()) connectErr = net.Attach(kLong, clientTimedOut);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  EXPECT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  client.join();
  EXPECT_TRUE(connectErr.Success()) << connectErr.AsString();
  EXPECT_FALSE(clientTimedOut);
}

TEST_F(NetworkTest, ConnectToAServiceNobodyStartsTimesOut) {
  CZuNetwork net;
  bool timedOut = false;
  CQiError err = net.Connect(service_.c_str(), kShort, timedOut);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(ETIMEDOUT, err.GetErrorCode());
  EXPECT_EQ("service " + service_ + " did not answer in time: No such file or directory", err.GetMessage());
  err = net.Connect("../x", kShort, timedOut);
  EXPECT_EQ(EINVAL, err.GetErrorCode());
  EXPECT_EQ("invalid service name '../x'", err.GetMessage());
}

TEST_F(NetworkTest, OneListenerPerNameAndStaleFilesAreReplaced) {
  {
    CZuNetwork first, second;
    ASSERT_TRUE(first.Listen(service_.c_str(), CSessionPort(), 0).Success());
    CQiError err = second.Listen(service_.c_str(), CSessionPort(), 0);
    EXPECT_EQ(EADDRINUSE, err.GetErrorCode());
    EXPECT_EQ("service " + service_ + " is already listening", err.GetMessage());
    EXPECT_EQ(EISCONN, first.Listen("other", CSessionPort(), 0).GetErrorCode());
  }
  EXPECT_FALSE(fs::exists(SocketPath()));

  // A socket file whose listener died without cleaning up.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  close(fd);
  ASSERT_TRUE(fs::exists(SocketPath()));
  {
    CZuNetwork listener;
    CQiError err = listener.Listen(service_.c_str(), CSessionPort(), 0);
    EXPECT_TRUE(err.Success()) << err.AsString();
  }
  // A plain file under the name is never deleted.
  std::ofstream(SocketPath()) << "not a socket";
  CZuNetwork listener;
  CQiError err = listener.Listen(service_.c_str(), CSessionPort(), 0);
  EXPECT_EQ(EADDRINUSE, err.GetErrorCode());
  EXPECT_EQ(SocketPath() + " exists and is not a socket", err.GetMessage());
  EXPECT_EQ("not a socket", oratest::ReadFile(SocketPath()));
}

// What a forked test process does with a service, steered by the test over two pipes.
struct ForkedSide {
  const char* service;
  int tell;  // the process writes one byte here when it is ready
  int wait;  // and, where it waits for the test, reads one byte here
};

char ReadByte(int fd) {
  char c = 0;
  while (read(fd, &c, 1) < 0 && errno == EINTR) {
  }
  return c;
}

void WriteByte(int fd, char c) {
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
  ~Pipe() {
    for (int fd : fds) if (fd >= 0) close(fd);
  }
};

TEST_F(NetworkTest, AcceptHandsOverOnlyTheAwaitedProcess) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  // A peer: connects, tells the test, attaches. 0 when it was turned away unanswered, 1 when it
  // was accepted, 2 when the exchange failed otherwise.
  ZuProcessFunction peerMain = [](void* p) -> int {
    ForkedSide* side = static_cast<ForkedSide*>(p);
    CZuNetwork net;
    bool timedOut = false;
    if (net.Connect(side->service, kLong, timedOut).IsError()) return 2;
    WriteByte(side->tell, 'c');
    CQiError err = net.Attach(kLong, timedOut);
    if (err.Success()) return 1;
    return err.GetErrorCode() == ECONNRESET ? 0 : 2;
  };
  Pipe strayReady, awaitedReady;
  ForkedSide straySide{service_.c_str(), strayReady.fds[1], -1};
  ForkedSide awaitedSide{service_.c_str(), awaitedReady.fds[1], -1};
  ZuProcess stray, awaited;
  std::string error;
  ASSERT_EQ(1, stray.Fork(peerMain, &straySide, &error)) << error;
  ASSERT_EQ('c', ReadByte(strayReady.fds[0]));
  // The stray is queued first; the awaited process comes second.
  ASSERT_EQ(1, awaited.Fork(peerMain, &awaitedSide, &error)) << error;
  ASSERT_EQ('c', ReadByte(awaitedReady.fds[0]));

  CZuNetwork conn;
  bool timedOut = true;
  CQiError err = listener.Accept(conn, kLong, timedOut, awaited.GetChildPid());
  ASSERT_TRUE(err.Success()) << err.AsString();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(awaited.GetChildPid(), conn.GetPeerPid());
  EXPECT_EQ(1, listener.GetRefusedPeers());
  EXPECT_EQ(stray.GetChildPid(), listener.GetLastRefusedPid());
  EXPECT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
  EXPECT_EQ(1, WaitPeer(awaited));
  EXPECT_EQ(0, WaitPeer(stray));

  // Waiting for a process that never comes: other peers are turned away and the wait still
  // ends at its own deadline, not at the first refusal.
  ZuProcess other;
  Pipe otherReady;
  ForkedSide otherSide{service_.c_str(), otherReady.fds[1], -1};
  ASSERT_EQ(1, other.Fork(peerMain, &otherSide, &error)) << error;
  ASSERT_EQ('c', ReadByte(otherReady.fds[0]));
  CZuNetwork none;
  err = listener.Accept(none, kShort * 5, timedOut, awaited.GetChildPid());
  EXPECT_TRUE(timedOut) << err.AsString();
  EXPECT_EQ(ETIMEDOUT, err.GetErrorCode());
  EXPECT_FALSE(none.isConnected());
  EXPECT_EQ(2, listener.GetRefusedPeers());
  EXPECT_EQ(other.GetChildPid(), listener.GetLastRefusedPid());
  EXPECT_EQ(0, WaitPeer(other));
}

TEST_F(NetworkTest, LiveNameIsRecognisedWithoutDisturbingItsListener) {
  const std::string lockPath = SocketPath().substr(0, SocketPath().size() - 5) + ".lock";
  // Another process listens under the name and, once the test has tried the name, looks
  // whether anything reached it: 0 nothing did, 1 a connection arrived, 2 it could not listen.
  Pipe ready, go;
  ForkedSide side{service_.c_str(), ready.fds[1], go.fds[0]};
  ZuProcess owner;
  std::string error;
  ASSERT_EQ(1, owner.Fork(
                   [](void* p) -> int {
                     ForkedSide* s = static_cast<ForkedSide*>(p);
                     CZuNetwork listener;
                     if (listener.Listen(s->service, CSessionPort(), 0).IsError()) return 2;
                     WriteByte(s->tell, 'l');
                     ReadByte(s->wait);
                     CZuNetwork conn;
                     bool timedOut = false;
                     listener.Accept(conn, 0, timedOut);
                     return conn.isConnected() ? 1 : 0;
                   },
                   &side, &error))
      << error;
  ASSERT_EQ('l', ReadByte(ready.fds[0]));
  {
    CZuNetwork second;
    CQiError err = second.Listen(service_.c_str(), CSessionPort(), 0);
    EXPECT_EQ(EADDRINUSE, err.GetErrorCode());
    EXPECT_EQ("service " + service_ + " is already listening", err.GetMessage());
  }
  // The failed attempt left the owner's files as they were.
  EXPECT_TRUE(fs::exists(SocketPath()));
  EXPECT_TRUE(fs::exists(lockPath));
  WriteByte(go.fds[1], 'g');
  EXPECT_EQ(0, WaitPeer(owner));
  // The owner stopped listening and took its files along.
  EXPECT_FALSE(fs::exists(SocketPath()));
  EXPECT_FALSE(fs::exists(lockPath));

  // A listener killed outright leaves both files behind; its name is free at once.
  Pipe killedReady, never;
  ForkedSide killedSide{service_.c_str(), killedReady.fds[1], never.fds[0]};
  ZuProcess killed;
  ASSERT_EQ(1, killed.Fork(
                   [](void* p) -> int {
                     ForkedSide* s = static_cast<ForkedSide*>(p);
                     CZuNetwork listener;
                     if (listener.Listen(s->service, CSessionPort(), 0).IsError()) return 2;
                     WriteByte(s->tell, 'l');
                     ReadByte(s->wait);
                     return 0;
                   },
                   &killedSide, &error))
      << error;
  ASSERT_EQ('l', ReadByte(killedReady.fds[0]));
  ASSERT_EQ(0, kill(killed.GetChildPid(), SIGKILL));
  int status = 0;
  ASSERT_EQ(1, killed.WaitForProcessToEnd(&status, &error, 60)) << error;
  ASSERT_TRUE(fs::exists(SocketPath()));
  ASSERT_TRUE(fs::exists(lockPath));
  {
    CZuNetwork heir;
    CQiError err = heir.Listen(service_.c_str(), CSessionPort(), 0);
    ASSERT_TRUE(err.Success()) << err.AsString();
    // And it is a working listener, not just a file.
    std::thread client([&] {
      CZuNetwork net;
      bool timedOut = false;
      if (net.Connect(service_.c_str(), kLong, timedOut).Success()) net.Attach(kLong, timedOut);
    });
    CZuNetwork conn;
    bool timedOut = false;
    EXPECT_TRUE(heir.Accept(conn, kLong, timedOut).Success());
    EXPECT_TRUE(conn.ReplyAttach(kLong, timedOut, nullptr).Success());
    client.join();
  }
  EXPECT_FALSE(fs::exists(SocketPath()));
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(NetworkTest, UnreadableAttachMessageIsRefused) {
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  const std::string garbage = "<msg ns=\"22\" type=\"195\"><f n=\"1\"";
  std::thread client([&] {
    // By hand, since the library only sends messages it could serialise.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string frame = Header(CZuNetwork::kFrameMagic, CZuNetwork::kAttachRequest, 0,
                                 static_cast<uint32_t>(garbage.size())) + garbage;
      ssize_t ignored = write(fd, frame.data(), frame.size());
      (void)ignored;
      char c;
      ignored = read(fd, &c, 1);  // until the server closes
    }
    close(fd);
  });
  CZuNetwork conn;
  bool timedOut = false;
  ASSERT_TRUE(listener.Accept(conn, kLong, timedOut).Success());
  CNMessageBase* reply = reinterpret_cast<CNMessageBase*>(&conn);  // must be cleared
  CQiError err = conn.ReplyAttach(kLong, timedOut, &reply);
  std::string why;
  EXPECT_EQ(nullptr, CNMessageBase::fromText(garbage, &why));
  EXPECT_EQ(EPROTO, err.GetErrorCode());
  EXPECT_EQ("attach request carries an unreadable message: " + why, err.GetMessage());
  EXPECT_EQ(nullptr, reply);
  EXPECT_TRUE(conn.AbortConnection(zusStatus{2, err.GetErrorCode(), 2}, kShort).Success());
  client.join();
}

// The client side against a server that writes raw bytes: every broken frame is an error.
TEST_F(NetworkTest, BrokenFramesFromTheServerAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    long code;
    std::string message;
  } cases[] = {
      {"closed at a frame boundary", "", ECONNRESET, "peer closed the connection"},
      {"bad magic", Header(0x12345678, CZuNetwork::kData, 1, 0), EPROTO,
       "malformed frame (magic 0x12345678, kind 3, length 0)"},
      {"unknown kind", Header(CZuNetwork::kFrameMagic, 9, 1, 0), EPROTO,
       "malformed frame (magic 0x5A554E46, kind 9, length 0)"},
      {"oversized", Header(CZuNetwork::kFrameMagic, CZuNetwork::kData, 1, CZuNetwork::kMaxPayload + 1), EPROTO,
       "malformed frame (magic 0x5A554E46, kind 3, length 16777217)"},
      {"cut header", Header(CZuNetwork::kFrameMagic, CZuNetwork::kData, 1, 4).substr(0, 5), EPROTO,
       "peer closed the connection in the middle of a frame (5 of 16 bytes)"},
      {"cut payload", Header(CZuNetwork::kFrameMagic, CZuNetwork::kData, 1, 4) + "ab", EPROTO,
       "peer closed the connection in the middle of a frame (18 of 20 bytes)"},
      {"attach acceptance again", Header(CZuNetwork::kFrameMagic, CZuNetwork::kAttachAccepted, 0, 0), EPROTO,
       "unexpected frame kind 2"},
      {"goodbye", Header(CZuNetwork::kFrameMagic, CZuNetwork::kGoodbye, 0, 0), ECONNRESET, "peer disconnected"},
  };
  const std::string path = SocketPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(server, 1));
    std::thread raw([&] {
      int fd = accept(server, nullptr, nullptr);
      char request[16];
      size_t got = 0;
      while (got < sizeof request) {
        ssize_t n = read(fd, request + got, sizeof request - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      std::string bytes = Header(CZuNetwork::kFrameMagic, CZuNetwork::kAttachAccepted, 0, 0) + c.bytes;
      ssize_t ignored = write(fd, bytes.data(), bytes.size());
      (void)ignored;
      close(fd);
    });
    CZuNetwork net;
    bool timedOut = false;
    ASSERT_TRUE(net.Connect(service_.c_str(), kLong, timedOut).Success());
    ASSERT_TRUE(net.Attach(kLong, timedOut).Success());
    uint32_t type = 0;
    std::string payload;
    CQiError err = net.ReceiveMessage(type, payload, kLong, timedOut);
    EXPECT_EQ(c.code, err.GetErrorCode());
    EXPECT_EQ(c.message, err.GetMessage());
    EXPECT_FALSE(timedOut);
    raw.join();
    close(server);
    unlink(path.c_str());
  }
}

TEST_F(NetworkTest, ListenerClosesPeersOfAnotherUser) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to run a peer as another user";
  oratest::OsUser stranger("zunet");
  CZuNetwork listener;
  ASSERT_TRUE(listener.Listen(service_.c_str(), CSessionPort(), 0).Success());
  // Loosen the folder and the socket, so that only the credential check stands in the way.
  const std::string path = SocketPath();
  ASSERT_EQ(0, chmod(fs::path(path).parent_path().c_str(), 0711));
  ASSERT_EQ(0, chmod(path.c_str(), 0666));
  for (fs::path p = fs::path(path).parent_path().parent_path(); p != "/" && p != "/tmp"; p = p.parent_path()) {
    chmod(p.c_str(), 0755);
  }
  struct Args {
    uid_t uid;
    gid_t gid;
    const char* service;
  } args{stranger.uid(), stranger.gid(), service_.c_str()};
  ZuProcess peer;
  std::string error;
  ASSERT_EQ(1, peer.Fork(
                   [](void* p) -> int {
                     Args* a = static_cast<Args*>(p);
                     if (setgroups(0, nullptr) != 0 || setgid(a->gid) != 0 || setuid(a->uid) != 0) return 10;
                     CZuNetwork net;
                     bool timedOut = false;
                     if (net.Connect(a->service, kLong, timedOut).IsError()) return 11;
                     CQiError err = net.Attach(kLong, timedOut);
                     // Refused without a word: the listener closed the connection.
                     return err.GetErrorCode() == ECONNRESET ? 0 : 12;
                   },
                   &args, &error))
      << error;
  // Keep accepting until the peer has given up: every Accept runs out, none hands it over.
  int status = -2;
  for (int round = 0; round < 60 && peer.WaitForProcessToEnd(&status, &error, 0) != 1; ++round) {
    CZuNetwork conn;
    bool timedOut = false;
    CQiError err = listener.Accept(conn, kShort * 5, timedOut);
    EXPECT_TRUE(timedOut) << err.AsString();
    EXPECT_FALSE(conn.isConnected());
  }
  EXPECT_EQ(0, WaitPeer(peer));
}
