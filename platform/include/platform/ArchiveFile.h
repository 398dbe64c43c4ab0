// The identifier of an archive file of the product's media management.
#pragma once

#include <cstdint>

// An archive file: the group it belongs to and its number within the product. Plain data.
struct ArchiveFileId_t {
    uint64_t archiveGroupId = 0;     // the 64-bit part
    uint32_t archiveFileNumber = 0;  // the 32-bit part; later archive files have larger numbers
};
