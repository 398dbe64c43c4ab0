// The backup pieces of one RMAN job, by piece name.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "oralib/Export.h"
#include "platform/ArchiveFile.h"

// One backup piece. Copied member by member. The default constructor sets up only the name:
// a record is complete once all fields have been assigned.
struct ORALIB_EXPORT RmanPiece {
    std::string pieceName;           // as RMAN gave it
    ArchiveFileId_t archiveFileId;   // the archive file that holds the piece
    int32_t pieceType;               // RMAN_DATA_PIECE marks a data piece; others are only stored

    RmanPiece();
    RmanPiece(const RmanPiece& other);
    RmanPiece& operator=(const RmanPiece& other);
};

// The piece type of a data piece.
constexpr int32_t RMAN_DATA_PIECE = 1;

// The pieces of one job under their names. Iteration follows the hash map's own order, not the
// order of insertion. Not thread-safe: one thread at a time. Never fails.
class ORALIB_EXPORT RmanPieceStore {
public:
    // Stores a piece under `name`, replacing a piece of the same name. `unused` is accepted and
    // discarded.
    void AddPiece(std::string name, ArchiveFileId_t fileId, int type, int64_t unused = 0);
    // A new copy of the piece stored under `name` (the caller deletes it), or null.
    RmanPiece* GetPieceByName(const std::string& name);
    // A new copy of the data piece whose archive file number (the 32-bit part) is the largest,
    // the first met in iteration order on a tie; null when there is none or that number is 0.
    RmanPiece* GetLastDataPiece();
    // Puts a copy of every data piece at the front of `pieces` (so they stand in reverse
    // iteration order before what the list held). Returns 0.
    int GetDataPieces(std::list<RmanPiece>& pieces);
    // Calls `visitor` with each piece in iteration order; a positive `limit` stops after that
    // many calls.
    void IterateMap(std::function<void(const RmanPiece&)>& visitor, int limit) const;

    std::unordered_map<std::string, RmanPiece> m_pieces;
};
