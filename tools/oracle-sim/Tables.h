// The dynamic performance views the stand-in serves, built from a database's state, and
// the rules for who may read what in which database state.
#pragma once

#include "Session.h"
#include "Sql.h"

namespace sim {

class DbCatalog : public Catalog {
 public:
  explicit DbCatalog(const Session& session) : m_session(session) {}
  bool Open(const std::string& name, size_t pos, Table* table, SqlError* error) override;

 private:
  const Session& m_session;
};

// Builds the named view (V$DATABASE, DUAL, ...) from `db`; false when there is none.
bool BuildTable(const std::string& name, const State& db, Table* table);

}  // namespace sim
