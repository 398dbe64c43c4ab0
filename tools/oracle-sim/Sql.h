// A small SQL engine for the queries the library sends: select lists of expressions
// (literals, ||, + - * /, column names, ROWNUM, a handful of functions and the aggregates
// count, sum, min, max, avg), FROM a table or a derived table, WHERE with comparisons,
// LIKE (with % and _ and ESCAPE), IS NULL, AND, OR, NOT, and ORDER BY. It parses and
// evaluates; nothing is matched against fixed strings, so a different query gives a
// different answer. Errors carry Oracle's codes and texts and the position the error
// refers to, for SQL*Plus's "ERROR at line N:" block.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct Value {
  enum Kind { kNull, kNumber, kText } kind = kNull;
  double number = 0;
  std::string text;
  static Value Null() { return Value(); }
  static Value Num(double n) {
    Value v;
    v.kind = kNumber;
    v.number = n;
    return v;
  }
  // Oracle makes no difference between '' and NULL.
  static Value Text(std::string s) {
    Value v;
    if (s.empty()) return v;
    v.kind = kText;
    v.text = std::move(s);
    return v;
  }
};

struct Type {
  bool number = false;
  int width = 0;  // character width; numbers have none of their own
};

struct Table {
  std::vector<std::string> columns;  // upper case
  std::vector<Type> types;
  std::vector<std::vector<Value>> rows;
};

struct SqlError {
  std::vector<std::string> lines;  // "ORA-00942: table or view does not exist", ...
  size_t pos = 0;                  // offset in the statement text
};

// Where the engine finds its tables. `name` is the table name as written (upper case
// unless it was quoted); `pos` its offset, for errors.
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual bool Open(const std::string& name, size_t pos, Table* table, SqlError* error) = 0;
};

struct ResultColumn {
  std::string heading;
  Type type;
};

struct ResultSet {
  std::vector<ResultColumn> columns;
  std::vector<std::vector<Value>> rows;
};

// Runs one SELECT statement (without its terminating ';'). On failure returns false and
// fills *error.
bool RunQuery(const std::string& statement, Catalog* catalog, ResultSet* result, SqlError* error);

// TO_CHAR of a number in Oracle's default form: 42, 37.9, .5, -.25.
std::string NumberText(double n);
// A number in a column of the given width as SQL*Plus shows it (rounded to fit).
std::string NumberInWidth(double n, int width);
// The text of a value as concatenation sees it.
std::string ValueText(const Value& v);

}  // namespace sim
