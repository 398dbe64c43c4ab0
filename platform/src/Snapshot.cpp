#include "platform/Snapshot.h"

#include <rpc/xdr.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Log.h"

namespace {

const unsigned kMaxText = 1u << 20;

static_assert(sizeof(MM_SMVolSnapInfo) + ZUS_SNAP_HEADER_SIZE <= 248,
              "a snapshot message must fit the 248-byte buffer its senders use");

// A string of the structure; null encodes as "" so that a half-filled structure still
// encodes instead of failing inside the library.
bool_t XdrText(XDR* xdrs, char** text) {
  if (xdrs->x_op == XDR_ENCODE && *text == nullptr) {
    char empty[] = "";
    char* p = empty;
    return xdr_string(xdrs, &p, kMaxText);
  }
  return xdr_string(xdrs, text, kMaxText);
}

bool_t XdrMetaData(XDR* xdrs, MM_SMMetaDataInfo* entry) {
  return xdr_int32_t(xdrs, &entry->type) && XdrText(xdrs, &entry->data);
}

// The whole structure; with XDR_FREE it releases what decoding or fillXDRStruct allocated.
bool_t XdrVolSnapInfo(XDR* xdrs, MM_SMVolSnapInfo* info) {
  return XdrText(xdrs, &info->sourceVolume) && XdrText(xdrs, &info->snapVolume) &&
         XdrText(xdrs, &info->mountPoint) && xdr_u_int64_t(xdrs, &info->snapId) &&
         xdr_int64_t(xdrs, &info->creationTime) &&
         xdr_array(xdrs, reinterpret_cast<char**>(&info->metaData.metaData_val),
                   &info->metaData.metaData_len, ZUS_SNAP_MAX_METADATA, sizeof(MM_SMMetaDataInfo),
                   reinterpret_cast<xdrproc_t>(XdrMetaData));
}

char* CopyText(const std::string& text) {
  if (text.size() > kMaxText || text.find('\0') != std::string::npos) return nullptr;
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::string TextOf(const char* p) { return p ? p : ""; }

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool HoldsSnapStruct(const zusDatabuf_v2& data) {
  return data.kind == ZUS_DATA_SNAPINFO && data.buf && data.bufLen >= ZUS_SNAP_BUFFER_MIN;
}

}  // namespace

void SMVolSnapInfo::dump(const char* title) const {
  static const char* kTag = "SMVolSnapInfo::dump";
  EvEvent log;
  log.Debug(kTag, "%s", title ? title : "");
  log.Debug(kTag, "sourceVolume=[%s] snapVolume=[%s] mountPoint=[%s] snapId=%llu creationTime=%lld",
            m_sourceVolume.c_str(), m_snapVolume.c_str(), m_mountPoint.c_str(),
            static_cast<unsigned long long>(m_snapId), static_cast<long long>(m_creationTime));
  for (size_t i = 0; i < m_metaData.size(); ++i) {
    log.Debug(kTag, "metaData[%zu] type=%d data=[%s]", i, m_metaData[i].getMetaDataType(),
              m_metaData[i].getMetaData().c_str());
  }
}

int SMVolSnapInfo::fillXDRStruct(MM_SMVolSnapInfo* out) const {
  if (!out) return -1;
  memset(out, 0, sizeof *out);
  if (m_metaData.size() > ZUS_SNAP_MAX_METADATA) return -1;
  out->snapId = m_snapId;
  out->creationTime = m_creationTime;
  out->sourceVolume = CopyText(m_sourceVolume);
  out->snapVolume = CopyText(m_snapVolume);
  out->mountPoint = CopyText(m_mountPoint);
  bool ok = out->sourceVolume && out->snapVolume && out->mountPoint;
  if (ok && !m_metaData.empty()) {
    out->metaData.metaData_val =
        static_cast<MM_SMMetaDataInfo*>(calloc(m_metaData.size(), sizeof(MM_SMMetaDataInfo)));
    ok = out->metaData.metaData_val != nullptr;
    if (ok) {
      // The count is set first so that a failure half-way frees the entries made so far.
      out->metaData.metaData_len = static_cast<uint32_t>(m_metaData.size());
      for (size_t i = 0; ok && i < m_metaData.size(); ++i) {
        out->metaData.metaData_val[i].type = m_metaData[i].getMetaDataType();
        out->metaData.metaData_val[i].data = CopyText(m_metaData[i].getMetaData());
        ok = out->metaData.metaData_val[i].data != nullptr;
      }
    }
  }
  if (!ok) {
    MMMsgSnapWrapper::freeXDRStruct(out);
    return -1;
  }
  return 0;
}

int SMVolSnapInfo::fromXDRStruct(const MM_SMVolSnapInfo& in) {
  SMVolSnapInfo copy;
  copy.m_sourceVolume = TextOf(in.sourceVolume);
  copy.m_snapVolume = TextOf(in.snapVolume);
  copy.m_mountPoint = TextOf(in.mountPoint);
  copy.m_snapId = in.snapId;
  copy.m_creationTime = in.creationTime;
  if (in.metaData.metaData_len > 0 && !in.metaData.metaData_val) return -1;
  for (uint32_t i = 0; i < in.metaData.metaData_len; ++i) {
    copy.m_metaData.emplace_back(in.metaData.metaData_val[i].type,
                                 TextOf(in.metaData.metaData_val[i].data));
  }
  *this = std::move(copy);
  return 0;
}

bool SMVolSnapInfo::operator==(const SMVolSnapInfo& o) const {
  return m_sourceVolume == o.m_sourceVolume && m_snapVolume == o.m_snapVolume &&
         m_mountPoint == o.m_mountPoint && m_snapId == o.m_snapId &&
         m_creationTime == o.m_creationTime && m_metaData == o.m_metaData;
}

void MMMsgSnapWrapper::freeXDRStruct(MM_SMVolSnapInfo* info) {
  if (!info) return;
  xdr_free(reinterpret_cast<xdrproc_t>(XdrVolSnapInfo), reinterpret_cast<char*>(info));
  memset(info, 0, sizeof *info);
}

void MMMsgSnapWrapper::freeXDRStruct(zusDatabuf_v2* data) {
  if (!data || !HoldsSnapStruct(*data)) return;
  MM_SMVolSnapInfo info;
  memcpy(&info, data->buf + ZUS_SNAP_HEADER_SIZE, sizeof info);
  freeXDRStruct(&info);
  memcpy(data->buf + ZUS_SNAP_HEADER_SIZE, &info, sizeof info);
}

int MMMsgSnapWrapper::fillMessage(const SMVolSnapInfo& info, zusDatabuf_v2* data,
                                  std::string* error) {
  if (!data || !data->buf || data->bufLen < ZUS_SNAP_BUFFER_MIN) {
    SetError(error, "snapshot message buffer is missing or smaller than " +
                        std::to_string(static_cast<unsigned>(ZUS_SNAP_BUFFER_MIN)) + " bytes");
    return -1;
  }
  memset(data->buf, 0, data->bufLen);
  MM_SMVolSnapInfo xdrInfo;
  if (info.fillXDRStruct(&xdrInfo) != 0) {
    SetError(error, "snapshot information cannot be put in its XDR form");
    return -1;
  }
  memcpy(data->buf + ZUS_SNAP_HEADER_SIZE, &xdrInfo, sizeof xdrInfo);
  data->kind = ZUS_DATA_SNAPINFO;
  data->dataLen = ZUS_SNAP_BUFFER_MIN;
  return 0;
}

int MMMsgSnapWrapper::encodeMessage(const zusDatabuf_v2& data, std::string& bytes,
                                    std::string* error) {
  if (data.kind == ZUS_DATA_RAW) {
    if (data.dataLen > 0 && (!data.buf || data.dataLen > data.bufLen)) {
      SetError(error, "message buffer holds fewer bytes than it claims");
      return -1;
    }
    bytes.assign(data.buf ? data.buf : "", data.dataLen);
    return 0;
  }
  if (!HoldsSnapStruct(data)) {
    SetError(error, "snapshot message buffer is missing or smaller than " +
                        std::to_string(static_cast<unsigned>(ZUS_SNAP_BUFFER_MIN)) + " bytes");
    return -1;
  }
  MM_SMVolSnapInfo info;
  memcpy(&info, data.buf + ZUS_SNAP_HEADER_SIZE, sizeof info);
  unsigned long size = xdr_sizeof(reinterpret_cast<xdrproc_t>(XdrVolSnapInfo), &info);
  if (size == 0 || size > UINT_MAX - ZUS_SNAP_HEADER_SIZE) {
    SetError(error, "snapshot information cannot be encoded");
    return -1;
  }
  std::string out(ZUS_SNAP_HEADER_SIZE + size, '\0');
  memcpy(&out[0], data.buf, ZUS_SNAP_HEADER_SIZE);
  XDR xdrs;
  xdrmem_create(&xdrs, &out[ZUS_SNAP_HEADER_SIZE], static_cast<u_int>(size), XDR_ENCODE);
  bool ok = XdrVolSnapInfo(&xdrs, &info) && xdr_getpos(&xdrs) == size;
  xdr_destroy(&xdrs);
  if (!ok) {
    SetError(error, "snapshot information cannot be encoded");
    return -1;
  }
  bytes.swap(out);
  return 0;
}

int MMMsgSnapWrapper::decodeMessage(const std::string& bytes, SMVolSnapInfo& info,
                                    std::string* error, std::string* header) {
  if (bytes.size() < ZUS_SNAP_HEADER_SIZE) {
    SetError(error, "snapshot message truncated or malformed");
    return -1;
  }
  if (bytes.size() - ZUS_SNAP_HEADER_SIZE > UINT_MAX) {
    SetError(error, "snapshot message too large");
    return -1;
  }
  const u_int size = static_cast<u_int>(bytes.size() - ZUS_SNAP_HEADER_SIZE);
  // xdrmem wants a writable pointer even for decoding; it does not write through it.
  std::string body = bytes.substr(ZUS_SNAP_HEADER_SIZE);
  MM_SMVolSnapInfo decoded;
  memset(&decoded, 0, sizeof decoded);
  XDR xdrs;
  xdrmem_create(&xdrs, &body[0], size, XDR_DECODE);
  bool ok = XdrVolSnapInfo(&xdrs, &decoded);
  u_int used = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  int rc = 0;
  if (!ok) {
    SetError(error, "snapshot message truncated or malformed");
    rc = -1;
  } else if (used != size) {
    SetError(error, "snapshot message has " + std::to_string(size - used) + " bytes after its end");
    rc = -1;
  } else {
    SMVolSnapInfo result;
    if (result.fromXDRStruct(decoded) != 0) {
      SetError(error, "snapshot message truncated or malformed");
      rc = -1;
    } else {
      info = std::move(result);
      if (header) header->assign(bytes, 0, ZUS_SNAP_HEADER_SIZE);
    }
  }
  freeXDRStruct(&decoded);
  return rc;
}
