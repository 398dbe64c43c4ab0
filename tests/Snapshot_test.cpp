/*
 * Tests the snapshot info message path. An SMVolSnapInfo is filled into an XDR structure inside a
 * caller's message buffer, encoded as an 8-byte header followed by standard XDR, and decoded back.
 * Encode drives fillMessage, encodeMessage and freeXDRStruct in that order. The tests check the
 * exact byte layout, round trips at extreme values, and refusal of truncated or hostile input
 * without touching the target. They also check fill failures that release partial work, buffer
 * size and alignment checks, and the lines dump logs.
 */
#include "platform/Snapshot.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Log.h"

namespace {

// Each field hits a different XDR padding case: 2 bytes need 2 pad bytes, the empty string is a
// bare length, 3 bytes need 1, and the single entry carries a 1-byte string.
SMVolSnapInfo Small() {
  SMVolSnapInfo info;
  info.setSourceVolume("ab");
  info.setSnapVolume("");
  info.setMountPoint("xyz");
  info.setSnapId(0x0102030405060708ULL);
  info.setCreationTime(-2);
  info.addMetaData(SMMetaDataInfo(38, "q"));
  return info;
}

// Encodes `info` the way the clean-up sends it: through a 248-byte message buffer.
std::string Encode(const SMVolSnapInfo& info) {
  // The buffer holds the filled structure, while the encoded bytes go to a std::string, so the
  // 5000-byte mount point in the round trip still passes through it.
  char buffer[248];
  zusDatabuf_v2 data(buffer, sizeof buffer);
  std::string why, bytes;
  EXPECT_EQ(0, MMMsgSnapWrapper::fillMessage(info, &data, &why)) << why;
  EXPECT_EQ(0, MMMsgSnapWrapper::encodeMessage(data, bytes, &why)) << why;
  MMMsgSnapWrapper::freeXDRStruct(&data);
  return bytes;
}

// Each value is cut to a char, so 0xff gives the byte with all bits set and expected wire bytes
// can be written as numbers.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(SnapshotXdr, WireFormatIsHeaderThenStandardXdr) {
  // XDR writes integers big-endian and each string as a 4-byte length, then its bytes zero-padded
  // to a multiple of four, so "ab" and "xyz" both take 8 bytes. The 64-bit -2 is two's complement,
  // ending in 0xfe.
  const std::string expected =
      std::string(8, '\0') +                                   // header, left zero
      Bytes({0, 0, 0, 2, 'a', 'b', 0, 0}) +                    // sourceVolume
      Bytes({0, 0, 0, 0}) +                                    // snapVolume ""
      Bytes({0, 0, 0, 3, 'x', 'y', 'z', 0}) +                  // mountPoint
      Bytes({1, 2, 3, 4, 5, 6, 7, 8}) +                        // snapId
      Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}) +  // creationTime -2
      Bytes({0, 0, 0, 1}) +                                    // one entry
      Bytes({0, 0, 0, 38, 0, 0, 0, 1, 'q', 0, 0, 0});          // type 38, "q"
  EXPECT_EQ(expected, Encode(Small()));
}

TEST(SnapshotXdr, RoundTripKeepsEveryFieldAndEntry) {
  SMVolSnapInfo info;
  info.setSourceVolume("/dev/mapper/vg0-oradata");
  info.setSnapVolume("snap with blanks|and|bars");
  // Edge values: a string far longer than the message buffer, the all-ones id and the smallest
  // 64-bit time.
  info.setMountPoint(std::string(5000, 'm'));
  info.setSnapId(~0ULL);
  info.setCreationTime(-9223372036854775807LL - 1);
  // Types run from -3 to 340 and entry 0 has an empty string, so negative types, empty data and
  // entry order are all checked.
  for (int i = 0; i < 50; ++i) info.addMetaData(SMMetaDataInfo(i * 7 - 3, std::string(static_cast<size_t>(i), 'a' + i % 26)));
  const std::string bytes = Encode(info);
  SMVolSnapInfo decoded;
  std::string why, header = "unset";
  ASSERT_EQ(0, MMMsgSnapWrapper::decodeMessage(bytes, decoded, &why, &header)) << why;
  EXPECT_TRUE(decoded == info);
  EXPECT_EQ(std::string(8, '\0'), header);
  int index = 0;
  for (auto it = decoded.metaDataListBegin(); it != decoded.metaDataListEnd(); ++it, ++index) {
    EXPECT_EQ(index * 7 - 3, it->getMetaDataType());
  }
  EXPECT_EQ(50, index);
}

TEST(SnapshotXdr, EveryTruncationIsAnErrorAndLeavesTheTargetAlone) {
  const std::string bytes = Encode(Small());
  // Every proper prefix, from empty to one byte short, must fail with the same message and leave
  // the target's source volume and empty entry list as they were.
  for (size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE(len);
    SMVolSnapInfo target;
    target.setSourceVolume("untouched");
    std::string why;
    EXPECT_EQ(-1, MMMsgSnapWrapper::decodeMessage(bytes.substr(0, len), target, &why));
    EXPECT_EQ("snapshot message truncated or malformed", why);
    EXPECT_EQ("untouched", target.getSourceVolume());
    EXPECT_EQ(0u, target.metaDataCount());
  }
  SMVolSnapInfo target;
  std::string why;
  // Trailing bytes are not ignored; their count is reported.
  EXPECT_EQ(-1, MMMsgSnapWrapper::decodeMessage(bytes + "abcd", target, &why));
  EXPECT_EQ("snapshot message has 4 bytes after its end", why);
}

TEST(SnapshotXdr, HostileCountsAndLengthsAreRefused) {
  const std::string head = std::string(8, '\0');
  // A valid message up to the entry count: header, three empty strings as bare zero lengths, then
  // 8 zero bytes each for id and time.
  const std::string prefix = head + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +  // three ""
                             std::string(16, '\0');                                 // id, time
  // 0x00100001 is 1048577, one byte over 1 MiB; 0x00001001 asks for 4097 entries; 200 entries need
  // at least 8 bytes each (1600) but only 16 follow.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"string length near 4 GiB", head + Bytes({0xff, 0xff, 0xff, 0xf0}) + "abc"},
      {"string longer than 1 MiB", head + Bytes({0, 0x10, 0, 1}) + std::string(64, 'x')},
      {"entry count near 4 GiB", prefix + Bytes({0xff, 0xff, 0xff, 0xff})},
      {"more entries than allowed", prefix + Bytes({0, 0, 0x10, 1}) + std::string(64, '\0')},
      {"more entries than bytes", prefix + Bytes({0, 0, 0, 200}) + std::string(16, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMVolSnapInfo target;
    std::string why;
    EXPECT_EQ(-1, MMMsgSnapWrapper::decodeMessage(c.bytes, target, &why));
    EXPECT_EQ("snapshot message truncated or malformed", why);
  }
}

TEST(SnapshotXdr, FillRefusesWhatXdrCannotCarry) {
  MM_SMVolSnapInfo out;
  // Filling with 0x5a makes any field a failed fill leaves alone look non-null, so the null checks
  // below prove the output is cleared.
  memset(&out, 0x5a, sizeof out);
  SMVolSnapInfo withZero;
  // A string with an embedded zero byte cannot be carried as a C string, so fill refuses it.
  withZero.setMountPoint(std::string("a\0b", 3));
  EXPECT_EQ(-1, withZero.fillXDRStruct(&out));
  EXPECT_EQ(nullptr, out.mountPoint);
  EXPECT_EQ(nullptr, out.sourceVolume);
  EXPECT_EQ(0u, out.metaData.metaData_len);

  SMVolSnapInfo tooMany;
  // One entry more than ZUS_SNAP_MAX_METADATA.
  for (int i = 0; i <= ZUS_SNAP_MAX_METADATA; ++i) tooMany.addMetaData(SMMetaDataInfo(i, "x"));
  EXPECT_EQ(-1, tooMany.fillXDRStruct(&out));
  EXPECT_EQ(nullptr, out.metaData.metaData_val);

  // An entry that fails half-way releases the ones before it (the sanitizer run sees leaks).
  SMVolSnapInfo badEntry;
  badEntry.addMetaData(SMMetaDataInfo(1, "fine"));
  badEntry.addMetaData(SMMetaDataInfo(2, std::string("bad\0", 4)));
  EXPECT_EQ(-1, badEntry.fillXDRStruct(&out));
  EXPECT_EQ(nullptr, out.metaData.metaData_val);
  EXPECT_EQ(-1, badEntry.fillXDRStruct(nullptr));

  ASSERT_EQ(0, Small().fillXDRStruct(&out));
  EXPECT_STREQ("ab", out.sourceVolume);
  EXPECT_STREQ("", out.snapVolume);
  ASSERT_EQ(1u, out.metaData.metaData_len);
  EXPECT_EQ(38, out.metaData.metaData_val[0].type);
  EXPECT_STREQ("q", out.metaData.metaData_val[0].data);
  MMMsgSnapWrapper::freeXDRStruct(&out);
  EXPECT_EQ(nullptr, out.sourceVolume);
  // Freeing resets the pointers, so a second release finds nothing, and a null pointer is
  // accepted; the cast selects the structure overload.
  MMMsgSnapWrapper::freeXDRStruct(&out);  // a second release finds nothing to free
  MMMsgSnapWrapper::freeXDRStruct(static_cast<MM_SMVolSnapInfo*>(nullptr));
}

TEST(SnapshotXdr, MessageBuffersAreCheckedAndNeedNoAlignment) {
  std::string why;
  // One byte under the minimum is refused, as is a missing buffer.
  char small[ZUS_SNAP_BUFFER_MIN - 1];
  zusDatabuf_v2 tooSmall(small, sizeof small);
  EXPECT_EQ(-1, MMMsgSnapWrapper::fillMessage(Small(), &tooSmall, &why));
  EXPECT_EQ("snapshot message buffer is missing or smaller than " + std::to_string(ZUS_SNAP_BUFFER_MIN) + " bytes",
            why);
  EXPECT_EQ(-1, MMMsgSnapWrapper::fillMessage(Small(), nullptr, &why));

  // A structure at an odd address: it is copied in and out, never used in place.
  char raw[249];
  memset(raw, 0x77, sizeof raw);
  // raw[0] is a guard byte that must still read 0x77 after the fill, while the header written at
  // raw+1 must be zero.
  zusDatabuf_v2 odd(raw + 1, 248);
  ASSERT_EQ(0, MMMsgSnapWrapper::fillMessage(Small(), &odd, &why)) << why;
  EXPECT_EQ(ZUS_DATA_SNAPINFO, odd.kind);
  EXPECT_EQ(0x77, raw[0]);
  EXPECT_EQ(std::string(8, '\0'), std::string(raw + 1, 8));
  std::string bytes;
  ASSERT_EQ(0, MMMsgSnapWrapper::encodeMessage(odd, bytes, &why));
  MMMsgSnapWrapper::freeXDRStruct(&odd);
  EXPECT_EQ(Encode(Small()), bytes);

  // Plain bytes travel unchanged; a length beyond the buffer is refused.
  char text[] = "hello";
  zusDatabuf_v2 plain(text, sizeof text);
  // sizeof text is 6 with the terminator, so a length of 5 passes the bytes through unchanged and
  // 7 overruns the buffer.
  plain.dataLen = 5;
  ASSERT_EQ(0, MMMsgSnapWrapper::encodeMessage(plain, bytes, &why));
  EXPECT_EQ("hello", bytes);
  plain.dataLen = 7;
  EXPECT_EQ(-1, MMMsgSnapWrapper::encodeMessage(plain, bytes, &why));
  EXPECT_EQ("message buffer holds fewer bytes than it claims", why);
}

TEST(SnapshotXdr, DumpLogsEveryFieldAndEntry) {
  // The sink captures records logged while it lives: the label, one line of scalar fields, then
  // one line per entry.
  ZuCaptureLogSink sink;
  SMVolSnapInfo info = Small();
  info.addMetaData(SMMetaDataInfo(12, "vg=vg0"));
  info.dump("Before sending the info to zaVivArize");
  std::vector<std::string> expected = {
      "Before sending the info to zaVivArize",
      "sourceVolume=[ab] snapVolume=[] mountPoint=[xyz] snapId=72623859790382856 creationTime=-2",
      "metaData[0] type=38 data=[q]",
      "metaData[1] type=12 data=[vg=vg0]",
  };
  // snapId is logged in decimal: 0x0102030405060708 is 72623859790382856.
  EXPECT_EQ(expected, sink.Texts());
  for (const ZuLogRecord& r : sink.Records()) EXPECT_EQ("SMVolSnapInfo::dump", r.tag);
}
