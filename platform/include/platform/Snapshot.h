// Snapshot volume information and its XDR form, as it travels to a helper process.
//
// SMVolSnapInfo is the caller's object: a snapshot of one volume with a list of typed
// metadata entries (SMMetaDataInfo). MM_SMVolSnapInfo is its XDR structure: plain C memory
// (strings and the entry array allocated with malloc) that fillXDRStruct fills and
// MMMsgSnapWrapper::freeXDRStruct releases.
//
// A snapshot message is a zusDatabuf_v2 over a caller's buffer: ZUS_SNAP_HEADER_SIZE (8)
// header bytes, then the MM_SMVolSnapInfo structure. On the wire the header bytes travel as
// they are, followed by the XDR encoding (RFC 4506) of the structure:
//   string sourceVolume; string snapVolume; string mountPoint; unsigned hyper snapId;
//   hyper creationTime; MM_SMMetaDataInfo metaData<4096>;
//   where MM_SMMetaDataInfo is { int type; string data; }
// Strings are at most 1 MiB each. The receiver decodes with MMMsgSnapWrapper::decodeMessage;
// a short, cut or otherwise malformed message gives an error, never a crash.
//
// Nothing here is shared between threads; distinct objects may be used on distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

// The XDR structures (layout fixed: they live inside a caller's message buffer).
struct MM_SMMetaDataInfo {
  int32_t type;
  char* data;  // malloc'd, terminated; null stands for ""
};

struct MM_SMVolSnapInfo {
  char* sourceVolume;  // each string malloc'd, terminated; null stands for ""
  char* snapVolume;
  char* mountPoint;
  uint64_t snapId;
  int64_t creationTime;  // seconds since the epoch
  struct {
    uint32_t metaData_len;
    MM_SMMetaDataInfo* metaData_val;  // malloc'd array of metaData_len entries
  } metaData;
};

enum {
  ZUS_SNAP_HEADER_SIZE = 8,
  // Room a snapshot message needs in its buffer: the header plus the structure.
  ZUS_SNAP_BUFFER_MIN = ZUS_SNAP_HEADER_SIZE + sizeof(MM_SMVolSnapInfo),
  ZUS_SNAP_MAX_METADATA = 4096,
};

// What the bytes after a data buffer's header are.
enum zusDataKind {
  ZUS_DATA_RAW = 0,       // dataLen bytes of buf, sent as they are
  ZUS_DATA_SNAPINFO = 1,  // header, then an MM_SMVolSnapInfo encoded with XDR when sent
};

// A message body over an external buffer the caller owns. The buffer need not be aligned:
// the structure inside it is only ever copied in and out with memcpy.
struct ZU_EXPORT zusDatabuf_v2 {
  zusDatabuf_v2() = default;
  zusDatabuf_v2(char* buffer, uint32_t size, zusDataKind what = ZUS_DATA_RAW)
      : buf(buffer), bufLen(size), dataLen(0), kind(what) {}

  char* buf = nullptr;
  uint32_t bufLen = 0;   // size of buf
  uint32_t dataLen = 0;  // ZUS_DATA_RAW: bytes in use
  zusDataKind kind = ZUS_DATA_RAW;
};

class ZU_EXPORT SMMetaDataInfo {
 public:
  SMMetaDataInfo() = default;
  SMMetaDataInfo(int type, std::string data) : m_type(type), m_data(std::move(data)) {}

  int getMetaDataType() const { return m_type; }
  const std::string& getMetaData() const { return m_data; }
  void setMetaDataType(int type) { m_type = type; }
  void setMetaData(const std::string& data) { m_data = data; }

  bool operator==(const SMMetaDataInfo& o) const { return m_type == o.m_type && m_data == o.m_data; }

 private:
  int m_type = 0;
  std::string m_data;
};

class ZU_EXPORT SMVolSnapInfo {
 public:
  typedef std::vector<SMMetaDataInfo>::const_iterator MetaDataIterator;

  SMVolSnapInfo() = default;

  const std::string& getSourceVolume() const { return m_sourceVolume; }
  const std::string& getSnapVolume() const { return m_snapVolume; }
  const std::string& getMountPoint() const { return m_mountPoint; }
  uint64_t getSnapId() const { return m_snapId; }
  int64_t getCreationTime() const { return m_creationTime; }
  void setSourceVolume(const std::string& v) { m_sourceVolume = v; }
  void setSnapVolume(const std::string& v) { m_snapVolume = v; }
  void setMountPoint(const std::string& v) { m_mountPoint = v; }
  void setSnapId(uint64_t v) { m_snapId = v; }
  void setCreationTime(int64_t v) { m_creationTime = v; }

  // The metadata entries in the order they were added; walk with it->getMetaDataType().
  void addMetaData(const SMMetaDataInfo& entry) { m_metaData.push_back(entry); }
  void clearMetaData() { m_metaData.clear(); }
  size_t metaDataCount() const { return m_metaData.size(); }
  MetaDataIterator metaDataListBegin() const { return m_metaData.begin(); }
  MetaDataIterator metaDataListEnd() const { return m_metaData.end(); }

  // Writes the contents to the diagnostic log, one line per field and entry, under the tag
  // "SMVolSnapInfo::dump", the first line being `title`.
  void dump(const char* title) const;

  // Fills *out (whose previous contents are overwritten, not freed) with malloc'd copies.
  // 0 on success. -1 when out is null, an entry count exceeds ZUS_SNAP_MAX_METADATA, a text
  // holds a zero byte or is longer than 1 MiB, or memory runs out; *out is then all zero.
  int fillXDRStruct(MM_SMVolSnapInfo* out) const;
  // Replaces this object's contents with copies of `in`. 0 on success.
  int fromXDRStruct(const MM_SMVolSnapInfo& in);

  bool operator==(const SMVolSnapInfo& o) const;

 private:
  std::string m_sourceVolume;
  std::string m_snapVolume;
  std::string m_mountPoint;
  uint64_t m_snapId = 0;
  int64_t m_creationTime = 0;
  std::vector<SMMetaDataInfo> m_metaData;
};

class ZU_EXPORT MMMsgSnapWrapper {
 public:
  // Releases what fillXDRStruct (or decoding) allocated in *info and zeroes it. Null is fine.
  static void freeXDRStruct(MM_SMVolSnapInfo* info);
  // The same for the structure inside a ZUS_DATA_SNAPINFO buffer.
  static void freeXDRStruct(zusDatabuf_v2* data);

  // Prepares a snapshot message in `data`: zeroes the buffer, keeps the header zero, fills the
  // structure after it from `info` and marks the buffer ZUS_DATA_SNAPINFO. The structure must
  // later be released with freeXDRStruct(data). 0 on success; -1 with *error when the buffer
  // is missing or smaller than ZUS_SNAP_BUFFER_MIN, or fillXDRStruct fails.
  static int fillMessage(const SMVolSnapInfo& info, zusDatabuf_v2* data, std::string* error);

  // The bytes a data buffer is sent as: for ZUS_DATA_RAW its dataLen bytes; for
  // ZUS_DATA_SNAPINFO the header followed by the XDR encoding of the structure. 0 on success.
  static int encodeMessage(const zusDatabuf_v2& data, std::string& bytes, std::string* error);

  // Reads a received snapshot message (header and XDR encoding) into `info`. 0 on success;
  // -1 with *error ("snapshot message truncated or malformed", "snapshot message has N
  // bytes after its end", ...) otherwise, `info` then unchanged. `header` (optional) receives
  // the header bytes.
  static int decodeMessage(const std::string& bytes, SMVolSnapInfo& info, std::string* error,
                           std::string* header = nullptr);
};
