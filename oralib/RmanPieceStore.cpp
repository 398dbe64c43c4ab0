#include "oralib/RmanPieceStore.h"

#include <utility>

RmanPiece::RmanPiece() : pieceName(), archiveFileId(), pieceType(0) {}

RmanPiece::RmanPiece(const RmanPiece& other)
    : pieceName(other.pieceName), archiveFileId(other.archiveFileId), pieceType(other.pieceType) {}

RmanPiece& RmanPiece::operator=(const RmanPiece& other) {
    pieceName = other.pieceName;
    archiveFileId = other.archiveFileId;
    pieceType = other.pieceType;
    return *this;
}

void RmanPieceStore::AddPiece(std::string name, ArchiveFileId_t fileId, int type, int64_t /*unused*/) {
    RmanPiece piece;
    piece.pieceName = name;
    piece.archiveFileId = fileId;
    piece.pieceType = type;
    m_pieces[std::move(name)] = std::move(piece);
}

RmanPiece* RmanPieceStore::GetPieceByName(const std::string& name) {
    auto found = m_pieces.find(name);
    if (found == m_pieces.end()) return nullptr;
    return new RmanPiece(found->second);
}

RmanPiece* RmanPieceStore::GetLastDataPiece() {
    uint32_t bestNumber = 0;
    const std::pair<const std::string, RmanPiece>* best = nullptr;
    for (const auto& entry : m_pieces) {
        if (entry.second.pieceType != RMAN_DATA_PIECE) continue;
        if (entry.second.archiveFileId.archiveFileNumber > bestNumber) {
            bestNumber = entry.second.archiveFileId.archiveFileNumber;
            best = &entry;
        }
    }
    if (bestNumber == 0 || best == nullptr) return nullptr;
    RmanPiece* piece = new RmanPiece();
    piece->pieceName = best->first;
    piece->archiveFileId = best->second.archiveFileId;
    piece->pieceType = best->second.pieceType;
    return piece;
}

int RmanPieceStore::GetDataPieces(std::list<RmanPiece>& pieces) {
    for (const auto& entry : m_pieces) {
        if (entry.second.pieceType != RMAN_DATA_PIECE) continue;
        RmanPiece piece(entry.second);
        piece.pieceName = entry.first;
        pieces.push_front(std::move(piece));
    }
    return 0;
}

void RmanPieceStore::IterateMap(std::function<void(const RmanPiece&)>& visitor, int limit) const {
    if (!visitor) return;
    int calls = 0;
    for (const auto& entry : m_pieces) {
        visitor(entry.second);
        if (++calls == limit) return;
    }
}
