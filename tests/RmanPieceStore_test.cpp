// The store of a job's backup pieces.

#include "oralib/RmanPieceStore.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

ArchiveFileId_t FileId(uint64_t group, uint32_t number) {
    ArchiveFileId_t id;
    id.archiveGroupId = group;
    id.archiveFileNumber = number;
    return id;
}

std::vector<std::string> VisitedNames(const RmanPieceStore& store, int limit) {
    std::vector<std::string> names;
    std::function<void(const RmanPiece&)> visitor = [&names](const RmanPiece& p) { names.push_back(p.pieceName); };
    store.IterateMap(visitor, limit);
    return names;
}

// The store's own iteration order, for the order-dependent results.
std::vector<std::string> IterationOrder(const RmanPieceStore& store) { return VisitedNames(store, 0); }

TEST(RmanPieceStore, EmptyStore) {
    RmanPieceStore store;
    EXPECT_EQ(nullptr, store.GetPieceByName("x"));
    EXPECT_EQ(nullptr, store.GetLastDataPiece());
    std::list<RmanPiece> pieces(1);
    pieces.front().pieceName = "kept";
    EXPECT_EQ(0, store.GetDataPieces(pieces));
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ("kept", pieces.front().pieceName);
    EXPECT_TRUE(VisitedNames(store, 0).empty());
    std::function<void(const RmanPiece&)> none;
    store.IterateMap(none, 0);  // an empty visitor is never called
}

TEST(RmanPieceStore, AddReplacesAndLookupReturnsOwnedCopies) {
    RmanPieceStore store;
    store.AddPiece("db_1_1", FileId(7, 3), 1, 12345);
    store.AddPiece("db_1_1", FileId(8, 4), 2);
    EXPECT_EQ(1u, store.m_pieces.size());
    std::unique_ptr<RmanPiece> piece(store.GetPieceByName("db_1_1"));
    ASSERT_NE(nullptr, piece);
    EXPECT_EQ("db_1_1", piece->pieceName);
    EXPECT_EQ(8u, piece->archiveFileId.archiveGroupId);
    EXPECT_EQ(4u, piece->archiveFileId.archiveFileNumber);
    EXPECT_EQ(2, piece->pieceType);
    piece->pieceName = "changed";  // a copy: the store is untouched
    std::unique_ptr<RmanPiece> again(store.GetPieceByName("db_1_1"));
    EXPECT_EQ("db_1_1", again->pieceName);
    EXPECT_EQ(nullptr, store.GetPieceByName("db_1_2"));
}

TEST(RmanPieceStore, LastDataPieceHasTheLargestNumber) {
    RmanPieceStore store;
    store.AddPiece("five", FileId(1, 5), 1);
    store.AddPiece("nine", FileId(2, 9), 1);
    store.AddPiece("seven", FileId(3, 7), 1);
    store.AddPiece("control", FileId(4, 100), 2);  // not a data piece
    std::unique_ptr<RmanPiece> last(store.GetLastDataPiece());
    ASSERT_NE(nullptr, last);
    EXPECT_EQ("nine", last->pieceName);
    EXPECT_EQ(2u, last->archiveFileId.archiveGroupId);
    EXPECT_EQ(9u, last->archiveFileId.archiveFileNumber);
    EXPECT_EQ(1, last->pieceType);

    // The comparison is unsigned: the largest 32-bit value wins.
    store.AddPiece("top", FileId(5, 0xFFFFFFFFu), 1);
    last.reset(store.GetLastDataPiece());
    EXPECT_EQ("top", last->pieceName);
}

TEST(RmanPieceStore, NoDataPieceOrOnlyNumberZero) {
    RmanPieceStore store;
    store.AddPiece("spfile", FileId(1, 10), 3);
    store.AddPiece("ctl", FileId(1, 11), 0);
    EXPECT_EQ(nullptr, store.GetLastDataPiece());
    std::list<RmanPiece> pieces;
    store.GetDataPieces(pieces);
    EXPECT_TRUE(pieces.empty());
    store.AddPiece("zero", FileId(1, 0), 1);
    EXPECT_EQ(nullptr, store.GetLastDataPiece());
}

TEST(RmanPieceStore, TieGoesToTheFirstInIterationOrder) {
    RmanPieceStore store;
    for (const char* name : {"a", "b", "c", "d"}) store.AddPiece(name, FileId(0, 6), 1);
    std::unique_ptr<RmanPiece> last(store.GetLastDataPiece());
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(IterationOrder(store).front(), last->pieceName);
}

TEST(RmanPieceStore, DataPiecesGoToTheFrontInReverseIterationOrder) {
    RmanPieceStore store;
    store.AddPiece("d1", FileId(1, 1), 1);
    store.AddPiece("d2", FileId(1, 2), 1);
    store.AddPiece("x", FileId(1, 3), 4);
    store.AddPiece("d3", FileId(1, 4), 1);
    std::list<RmanPiece> pieces(1);
    pieces.front().pieceName = "held";
    EXPECT_EQ(0, store.GetDataPieces(pieces));

    std::vector<std::string> expected;
    for (const std::string& name : IterationOrder(store))
        if (name != "x") expected.insert(expected.begin(), name);
    expected.push_back("held");
    std::vector<std::string> got;
    for (const RmanPiece& p : pieces) got.push_back(p.pieceName);
    EXPECT_EQ(expected, got);
    for (const RmanPiece& p : pieces)
        if (p.pieceName != "held") {
            EXPECT_EQ(1, p.pieceType);
        }
}

TEST(RmanPieceStore, IterateMapLimit) {
    RmanPieceStore store;
    for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) store.AddPiece(name, FileId(0, 1), 1);
    const std::vector<std::string> all = IterationOrder(store);
    EXPECT_EQ(5u, all.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 2), VisitedNames(store, 2));
    EXPECT_EQ(all, VisitedNames(store, -1));
    EXPECT_EQ(all, VisitedNames(store, 5));
    EXPECT_EQ(all, VisitedNames(store, 9));
}

TEST(RmanPiece, CopiesEveryMember) {
    RmanPiece a;
    a.pieceName = "n";
    a.archiveFileId = FileId(11, 12);
    a.pieceType = 1;
    RmanPiece b(a);
    RmanPiece c;
    c = a;
    for (const RmanPiece* p : {&b, &c}) {
        EXPECT_EQ("n", p->pieceName);
        EXPECT_EQ(11u, p->archiveFileId.archiveGroupId);
        EXPECT_EQ(12u, p->archiveFileId.archiveFileNumber);
        EXPECT_EQ(1, p->pieceType);
    }
}

}  // namespace
