#include "Sql.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SimState.h"

namespace sim {

// ---------------------------------------------------------------- numbers and values

namespace {

std::string StripNumber(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Oracle writes no zero before the decimal point: .5 and -.5
  if (s.size() > 1 && s[0] == '0' && s[1] == '.') s.erase(0, 1);
  if (s.size() > 2 && s[0] == '-' && s[1] == '0' && s[2] == '.') s.erase(1, 1);
  if (s == "-0") s = "0";
  return s;
}

std::string FixedText(double n, int decimals) {
  char buf[512];
  snprintf(buf, sizeof buf, "%.*f", decimals, n);
  return StripNumber(buf);
}

}  // namespace

std::string NumberText(double n) {
  if (n == std::floor(n) && std::fabs(n) < 1e17) return FixedText(n, 0);
  int magnitude = n == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(n))));
  int decimals = std::max(0, std::min(40, 15 - magnitude - 1));
  return FixedText(n, decimals);
}

std::string NumberInWidth(double n, int width) {
  std::string s = NumberText(n);
  if (static_cast<int>(s.size()) <= width) return s;
  for (int decimals = 15; decimals >= 0; --decimals) {
    s = FixedText(n, decimals);
    if (static_cast<int>(s.size()) <= width) return s;
  }
  for (int digits = std::max(0, width - 6); digits >= 0; --digits) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*E", digits, n);
    if (static_cast<int>(strlen(buf)) <= width) return buf;
  }
  return std::string(static_cast<size_t>(std::max(width, 0)), '#');
}

std::string ValueText(const Value& v) {
  if (v.kind == Value::kNumber) return NumberText(v.number);
  return v.text;
}

namespace {

// ---------------------------------------------------------------- tokens

enum class Tok { kIdent, kQuoted, kString, kNumber, kSym, kEnd };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifiers in upper case, strings without quotes
  size_t pos = 0;
  size_t end = 0;
};

SqlError MakeError(size_t pos, std::string line) {
  SqlError e;
  e.pos = pos;
  e.lines.push_back(std::move(line));
  return e;
}

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

bool Tokenize(const std::string& s, std::vector<Token>* out, SqlError* err) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      i = close == std::string::npos ? s.size() : close + 2;
      continue;
    }
    Token t;
    t.pos = i;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t b = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      t.kind = Tok::kIdent;
      t.text = Upper(s.substr(b, i - b));
    } else if (c == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) {
        *err = MakeError(i, "ORA-01740: missing double quote in identifier");
        return false;
      }
      t.kind = Tok::kQuoted;
      t.text = s.substr(i + 1, close - i - 1);
      if (t.text.empty()) {
        *err = MakeError(i, "ORA-01741: illegal zero-length identifier");
        return false;
      }
      i = close + 1;
    } else if (c == '\'') {
      std::string text;
      size_t j = i + 1;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            text += '\'';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        text += s[j++];
      }
      if (!closed) {
        *err = MakeError(i, "ORA-01756: quoted string not properly terminated");
        return false;
      }
      t.kind = Tok::kString;
      t.text = text;
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t b = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() &&
          (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '-' || s[i + 1] == '+')) {
        ++i;
        if (s[i] == '-' || s[i] == '+') ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      t.kind = Tok::kNumber;
      t.text = s.substr(b, i - b);
    } else {
      static const char* kTwo[] = {"||", "!=", "<>", "^=", "<=", ">="};
      t.kind = Tok::kSym;
      for (const char* two : kTwo) {
        if (s.compare(i, 2, two) == 0) t.text = two;
      }
      if (t.text.empty()) {
        if (std::string("(),*+-/=<>.").find(c) == std::string::npos) {
          *err = MakeError(i, "ORA-00911: invalid character");
          return false;
        }
        t.text = std::string(1, c);
      }
      i += t.text.size();
    }
    t.end = i;
    out->push_back(t);
  }
  Token end;
  end.kind = Tok::kEnd;
  end.pos = end.end = s.size();
  out->push_back(end);
  return true;
}

const char* const kReserved[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "LIKE", "ESCAPE", "IS",
                                 "NULL", "AS", "ORDER", "BY", "GROUP", "HAVING", "UNION", "DISTINCT",
                                 "ALL", "IN", "BETWEEN", "INTERSECT", "MINUS", "CONNECT", "START"};

bool IsReserved(const std::string& upper) {
  for (const char* r : kReserved)
    if (upper == r) return true;
  return false;
}

// ---------------------------------------------------------------- syntax tree

struct Node {
  enum Kind {
    kLiteral, kColumn, kRownum, kNegate, kArith, kConcat, kFunction, kCountStar,
    kCompare, kLike, kIsNull, kIn, kAnd, kOr, kNot
  } kind = kLiteral;
  Value literal;
  std::string name;  // column or function name; operator for kArith/kCompare
  bool quoted = false;
  bool negated = false;  // NOT LIKE, IS NOT NULL, NOT IN
  std::vector<std::unique_ptr<Node>> kids;
  size_t pos = 0;
  size_t end = 0;
  int column = -1;  // resolved source column
  bool IsCondition() const {
    return kind == kCompare || kind == kLike || kind == kIsNull || kind == kIn || kind == kAnd ||
           kind == kOr || kind == kNot;
  }
};
using NodePtr = std::unique_ptr<Node>;

struct SelectItem {
  bool star = false;
  NodePtr expr;
  std::string alias;
  bool aliasQuoted = false;
  size_t pos = 0;
  size_t end = 0;
};

struct OrderItem {
  NodePtr expr;
  bool descending = false;
};

struct Query {
  std::vector<SelectItem> items;
  std::string table;
  size_t tablePos = 0;
  std::unique_ptr<Query> derived;
  NodePtr where;
  std::vector<OrderItem> orderBy;
};

bool IsAggregate(const std::string& fn) {
  return fn == "COUNT" || fn == "SUM" || fn == "MIN" || fn == "MAX" || fn == "AVG";
}

// ---------------------------------------------------------------- parser

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, SqlError* err) : m_t(tokens), m_err(err) {}

  bool ParseStatement(Query* q) {
    if (!ParseQuery(q)) return false;
    if (Cur().kind != Tok::kEnd) return Fail(Cur().pos, "ORA-00933: SQL command not properly ended");
    return true;
  }

 private:
  const Token& Cur() const { return m_t[m_i]; }
  bool IsKw(const char* kw) const { return Cur().kind == Tok::kIdent && Cur().text == kw; }
  bool IsSym(const char* sym) const { return Cur().kind == Tok::kSym && Cur().text == sym; }
  bool Fail(size_t pos, const std::string& line) {
    *m_err = MakeError(pos, line);
    return false;
  }

  bool ParseQuery(Query* q) {
    if (!IsKw("SELECT")) return Fail(Cur().pos, "ORA-00928: missing SELECT keyword");
    ++m_i;
    for (;;) {
      SelectItem item;
      item.pos = Cur().pos;
      if (IsSym("*")) {
        item.star = true;
        item.end = Cur().end;
        ++m_i;
      } else {
        if (!ParseOr(&item.expr)) return false;
        if (item.expr->IsCondition()) return Fail(Cur().pos, "ORA-00923: FROM keyword not found where expected");
        item.end = m_t[m_i - 1].end;
        if (IsKw("AS")) {
          ++m_i;
          if (Cur().kind != Tok::kIdent && Cur().kind != Tok::kQuoted)
            return Fail(Cur().pos, "ORA-00923: FROM keyword not found where expected");
        }
        if ((Cur().kind == Tok::kIdent && !IsReserved(Cur().text)) || Cur().kind == Tok::kQuoted) {
          item.alias = Cur().text;
          item.aliasQuoted = Cur().kind == Tok::kQuoted;
          ++m_i;
        }
      }
      q->items.push_back(std::move(item));
      if (!IsSym(",")) break;
      ++m_i;
    }
    if (!IsKw("FROM")) return Fail(Cur().pos, "ORA-00923: FROM keyword not found where expected");
    ++m_i;
    if (IsSym("(")) {
      size_t open = Cur().pos;
      ++m_i;
      q->derived.reset(new Query);
      if (!IsKw("SELECT")) return Fail(Cur().pos, "ORA-00903: invalid table name");
      if (!ParseQuery(q->derived.get())) return false;
      if (!IsSym(")")) return Fail(Cur().kind == Tok::kEnd ? open : Cur().pos, "ORA-00907: missing right parenthesis");
      ++m_i;
    } else if (Cur().kind == Tok::kIdent || Cur().kind == Tok::kQuoted) {
      if (Cur().kind == Tok::kIdent && IsReserved(Cur().text)) return Fail(Cur().pos, "ORA-00903: invalid table name");
      q->table = Cur().text;
      q->tablePos = Cur().pos;
      ++m_i;
      if (IsSym(".")) {
        ++m_i;
        if (Cur().kind != Tok::kIdent && Cur().kind != Tok::kQuoted)
          return Fail(Cur().pos, "ORA-00903: invalid table name");
        q->table += "." + Cur().text;
        ++m_i;
      }
    } else {
      return Fail(Cur().pos, "ORA-00903: invalid table name");
    }
    // A table alias.
    if (Cur().kind == Tok::kIdent && !IsReserved(Cur().text)) ++m_i;
    if (IsKw("WHERE")) {
      ++m_i;
      if (!ParseOr(&q->where)) return false;
      if (!q->where->IsCondition()) return Fail(Cur().pos, "ORA-00920: invalid relational operator");
    }
    if (IsKw("ORDER")) {
      ++m_i;
      if (!IsKw("BY")) return Fail(Cur().pos, "ORA-00924: missing BY keyword");
      ++m_i;
      for (;;) {
        OrderItem o;
        if (!ParseAdditive(&o.expr)) return false;
        if (IsKw("DESC")) {
          o.descending = true;
          ++m_i;
        } else if (IsKw("ASC")) {
          ++m_i;
        }
        q->orderBy.push_back(std::move(o));
        if (!IsSym(",")) break;
        ++m_i;
      }
    }
    return true;
  }

  NodePtr MakeNode(Node::Kind kind, size_t pos) {
    NodePtr n(new Node);
    n->kind = kind;
    n->pos = pos;
    return n;
  }

  bool ParseOr(NodePtr* out) {
    if (!ParseAnd(out)) return false;
    while (IsKw("OR")) {
      NodePtr n = MakeNode(Node::kOr, Cur().pos);
      ++m_i;
      NodePtr right;
      if (!ParseAnd(&right)) return false;
      n->kids.push_back(std::move(*out));
      n->kids.push_back(std::move(right));
      *out = std::move(n);
    }
    return true;
  }

  bool ParseAnd(NodePtr* out) {
    if (!ParseNot(out)) return false;
    while (IsKw("AND")) {
      NodePtr n = MakeNode(Node::kAnd, Cur().pos);
      ++m_i;
      NodePtr right;
      if (!ParseNot(&right)) return false;
      n->kids.push_back(std::move(*out));
      n->kids.push_back(std::move(right));
      *out = std::move(n);
    }
    return true;
  }

  bool ParseNot(NodePtr* out) {
    if (IsKw("NOT")) {
      NodePtr n = MakeNode(Node::kNot, Cur().pos);
      ++m_i;
      NodePtr inner;
      if (!ParseNot(&inner)) return false;
      n->kids.push_back(std::move(inner));
      *out = std::move(n);
      return true;
    }
    return ParsePredicate(out);
  }

  bool ParsePredicate(NodePtr* out) {
    NodePtr left;
    if (!ParseAdditive(&left)) return false;
    static const char* kCmp[] = {"=", "!=", "<>", "^=", "<", ">", "<=", ">="};
    for (const char* op : kCmp) {
      if (IsSym(op)) {
        NodePtr n = MakeNode(Node::kCompare, Cur().pos);
        n->name = op;
        ++m_i;
        NodePtr right;
        if (!ParseAdditive(&right)) return false;
        n->kids.push_back(std::move(left));
        n->kids.push_back(std::move(right));
        *out = std::move(n);
        return true;
      }
    }
    bool negated = false;
    size_t notPos = Cur().pos;
    if (IsKw("NOT")) {
      negated = true;
      ++m_i;
    }
    if (IsKw("LIKE")) {
      NodePtr n = MakeNode(Node::kLike, Cur().pos);
      n->negated = negated;
      ++m_i;
      NodePtr pattern;
      if (!ParseAdditive(&pattern)) return false;
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(pattern));
      if (IsKw("ESCAPE")) {
        ++m_i;
        NodePtr esc;
        if (!ParseAdditive(&esc)) return false;
        n->kids.push_back(std::move(esc));
      }
      *out = std::move(n);
      return true;
    }
    if (IsKw("IN")) {
      NodePtr n = MakeNode(Node::kIn, Cur().pos);
      n->negated = negated;
      ++m_i;
      if (!IsSym("(")) return Fail(Cur().pos, "ORA-00906: missing left parenthesis");
      ++m_i;
      n->kids.push_back(std::move(left));
      for (;;) {
        NodePtr v;
        if (!ParseAdditive(&v)) return false;
        n->kids.push_back(std::move(v));
        if (!IsSym(",")) break;
        ++m_i;
      }
      if (!IsSym(")")) return Fail(Cur().pos, "ORA-00907: missing right parenthesis");
      ++m_i;
      *out = std::move(n);
      return true;
    }
    if (negated) return Fail(notPos, "ORA-00920: invalid relational operator");
    if (IsKw("IS")) {
      NodePtr n = MakeNode(Node::kIsNull, Cur().pos);
      ++m_i;
      if (IsKw("NOT")) {
        n->negated = true;
        ++m_i;
      }
      if (!IsKw("NULL")) return Fail(Cur().pos, "ORA-00908: missing NULL keyword");
      ++m_i;
      n->kids.push_back(std::move(left));
      *out = std::move(n);
      return true;
    }
    *out = std::move(left);
    return true;
  }

  bool ParseAdditive(NodePtr* out) {
    if (!ParseMultiplicative(out)) return false;
    while (IsSym("+") || IsSym("-") || IsSym("||")) {
      NodePtr n = MakeNode(IsSym("||") ? Node::kConcat : Node::kArith, Cur().pos);
      n->name = Cur().text;
      ++m_i;
      NodePtr right;
      if (!ParseMultiplicative(&right)) return false;
      n->kids.push_back(std::move(*out));
      n->kids.push_back(std::move(right));
      *out = std::move(n);
    }
    return true;
  }

  bool ParseMultiplicative(NodePtr* out) {
    if (!ParseUnary(out)) return false;
    while (IsSym("*") || IsSym("/")) {
      NodePtr n = MakeNode(Node::kArith, Cur().pos);
      n->name = Cur().text;
      ++m_i;
      NodePtr right;
      if (!ParseUnary(&right)) return false;
      n->kids.push_back(std::move(*out));
      n->kids.push_back(std::move(right));
      *out = std::move(n);
    }
    return true;
  }

  bool ParseUnary(NodePtr* out) {
    if (IsSym("-") || IsSym("+")) {
      bool minus = IsSym("-");
      size_t pos = Cur().pos;
      ++m_i;
      NodePtr inner;
      if (!ParseUnary(&inner)) return false;
      if (!minus) {
        *out = std::move(inner);
        return true;
      }
      NodePtr n = MakeNode(Node::kNegate, pos);
      n->kids.push_back(std::move(inner));
      *out = std::move(n);
      return true;
    }
    return ParsePrimary(out);
  }

  bool ParsePrimary(NodePtr* out) {
    const Token& t = Cur();
    if (t.kind == Tok::kNumber) {
      NodePtr n = MakeNode(Node::kLiteral, t.pos);
      n->literal = Value::Num(std::strtod(t.text.c_str(), nullptr));
      n->end = t.end;
      ++m_i;
      *out = std::move(n);
      return true;
    }
    if (t.kind == Tok::kString) {
      NodePtr n = MakeNode(Node::kLiteral, t.pos);
      n->literal = Value::Text(t.text);
      n->name = t.text;  // keeps the literal's length for its type
      n->end = t.end;
      ++m_i;
      *out = std::move(n);
      return true;
    }
    if (t.kind == Tok::kSym && t.text == "(") {
      size_t open = t.pos;
      ++m_i;
      if (IsKw("SELECT")) return Fail(Cur().pos, "ORA-00900: invalid SQL statement");
      if (!ParseOr(out)) return false;
      if (!IsSym(")")) return Fail(Cur().kind == Tok::kEnd ? open : Cur().pos, "ORA-00907: missing right parenthesis");
      (*out)->end = Cur().end;
      ++m_i;
      return true;
    }
    if (t.kind == Tok::kIdent && t.text == "NULL") {
      NodePtr n = MakeNode(Node::kLiteral, t.pos);
      n->end = t.end;
      ++m_i;
      *out = std::move(n);
      return true;
    }
    if ((t.kind == Tok::kIdent && !IsReserved(t.text)) || t.kind == Tok::kQuoted) {
      std::string name = t.text;
      bool quoted = t.kind == Tok::kQuoted;
      size_t pos = t.pos;
      ++m_i;
      if (!quoted && IsSym("(")) {
        ++m_i;
        if (name == "COUNT" && IsSym("*")) {
          ++m_i;
          if (!IsSym(")")) return Fail(Cur().pos, "ORA-00907: missing right parenthesis");
          NodePtr n = MakeNode(Node::kCountStar, pos);
          n->name = name;
          n->end = Cur().end;
          ++m_i;
          *out = std::move(n);
          return true;
        }
        NodePtr n = MakeNode(Node::kFunction, pos);
        n->name = name;
        if (!IsSym(")")) {
          for (;;) {
            NodePtr arg;
            if (!ParseOr(&arg)) return false;
            n->kids.push_back(std::move(arg));
            if (!IsSym(",")) break;
            ++m_i;
          }
        }
        if (!IsSym(")")) return Fail(Cur().pos, "ORA-00907: missing right parenthesis");
        n->end = Cur().end;
        ++m_i;
        *out = std::move(n);
        return true;
      }
      if (IsSym(".")) {  // alias.column
        ++m_i;
        if (Cur().kind != Tok::kIdent && Cur().kind != Tok::kQuoted) return Fail(Cur().pos, "ORA-00936: missing expression");
        name = Cur().text;
        quoted = Cur().kind == Tok::kQuoted;
        pos = Cur().pos;
        ++m_i;
      }
      NodePtr n = MakeNode(!quoted && name == "ROWNUM" ? Node::kRownum : Node::kColumn, pos);
      n->name = name;
      n->quoted = quoted;
      n->end = m_t[m_i - 1].end;
      *out = std::move(n);
      return true;
    }
    return Fail(t.pos, "ORA-00936: missing expression");
  }

  const std::vector<Token>& m_t;
  size_t m_i = 0;
  SqlError* m_err;
};

// ---------------------------------------------------------------- evaluation

struct Source {
  std::vector<std::string> columns;
  std::vector<Type> types;
  std::vector<std::vector<Value>> rows;
};

struct Row {
  const std::vector<Value>* values = nullptr;
  const std::vector<const std::vector<Value>*>* group = nullptr;  // aggregate mode
  long long rownum = 0;
};

bool ToNumber(const Value& v, size_t pos, double* out, SqlError* err) {
  if (v.kind == Value::kNumber) {
    *out = v.number;
    return true;
  }
  std::string t = Trim(v.text);
  char* end = nullptr;
  double n = std::strtod(t.c_str(), &end);
  if (t.empty() || *end != '\0' || t.find_first_of("xXnNiI") != std::string::npos) {
    *err = MakeError(pos, "ORA-01722: invalid number");
    return false;
  }
  *out = n;
  return true;
}

// LIKE with % (any run) and _ (any one character) and an optional escape character.
bool LikeMatch(const std::string& s, const std::string& pattern, int escape, size_t pos, bool* match,
               SqlError* err) {
  struct Elem {
    int kind;  // 0 literal, 1 one, 2 many
    char c;
  };
  std::vector<Elem> p;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (escape >= 0 && c == static_cast<char>(escape)) {
      if (i + 1 >= pattern.size() ||
          (pattern[i + 1] != '%' && pattern[i + 1] != '_' && pattern[i + 1] != static_cast<char>(escape))) {
        *err = MakeError(pos, "ORA-01424: missing or illegal character following the escape character");
        return false;
      }
      p.push_back({0, pattern[++i]});
    } else if (c == '%') {
      p.push_back({2, 0});
    } else if (c == '_') {
      p.push_back({1, 0});
    } else {
      p.push_back({0, c});
    }
  }
  size_t si = 0, pi = 0, starP = std::string::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi].kind == 1 || (p[pi].kind == 0 && p[pi].c == s[si]))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi].kind == 2) {
      starP = pi++;
      starS = si;
    } else if (starP != std::string::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      *match = false;
      return true;
    }
  }
  while (pi < p.size() && p[pi].kind == 2) ++pi;
  *match = pi == p.size();
  return true;
}

int CompareValues(const Value& a, const Value& b, size_t pos, bool* ok, SqlError* err) {
  if (a.kind == Value::kNumber || b.kind == Value::kNumber) {
    double x = 0, y = 0;
    if (!ToNumber(a, pos, &x, err) || !ToNumber(b, pos, &y, err)) {
      *ok = false;
      return 0;
    }
    *ok = true;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  *ok = true;
  return a.text.compare(b.text) < 0 ? -1 : a.text.compare(b.text) > 0 ? 1 : 0;
}

Value Bool(bool b) { return Value::Num(b ? 1 : 0); }
bool IsTrue(const Value& v) { return v.kind == Value::kNumber && v.number != 0; }
bool IsFalse(const Value& v) { return v.kind == Value::kNumber && v.number == 0; }

bool Eval(const Node& n, const Row& row, Value* out, SqlError* err);

bool EvalAggregate(const Node& n, const Row& row, Value* out, SqlError* err) {
  const auto& group = *row.group;
  if (n.kind == Node::kCountStar) {
    *out = Value::Num(static_cast<double>(group.size()));
    return true;
  }
  long long count = 0;
  double sum = 0;
  Value best;
  for (const auto* r : group) {
    Row inner;
    inner.values = r;
    Value v;
    if (!Eval(*n.kids[0], inner, &v, err)) return false;
    if (v.kind == Value::kNull) continue;
    ++count;
    if (n.name == "SUM" || n.name == "AVG") {
      double x = 0;
      if (!ToNumber(v, n.kids[0]->pos, &x, err)) return false;
      sum += x;
    } else if (n.name == "MIN" || n.name == "MAX") {
      bool ok = true;
      if (best.kind == Value::kNull) {
        best = v;
      } else {
        int c = CompareValues(v, best, n.pos, &ok, err);
        if (!ok) return false;
        if ((n.name == "MIN" && c < 0) || (n.name == "MAX" && c > 0)) best = v;
      }
    }
  }
  if (n.name == "COUNT") {
    *out = Value::Num(static_cast<double>(count));
  } else if (count == 0) {
    *out = Value::Null();
  } else if (n.name == "SUM") {
    *out = Value::Num(sum);
  } else if (n.name == "AVG") {
    *out = Value::Num(sum / static_cast<double>(count));
  } else {
    *out = best;
  }
  return true;
}

bool EvalFunction(const Node& n, const Row& row, Value* out, SqlError* err) {
  if (IsAggregate(n.name)) return EvalAggregate(n, row, out, err);
  std::vector<Value> args;
  for (const auto& k : n.kids) {
    Value v;
    if (!Eval(*k, row, &v, err)) return false;
    args.push_back(v);
  }
  const std::string& f = n.name;
  if (f == "NVL") {
    *out = args[0].kind == Value::kNull ? args[1] : args[0];
    return true;
  }
  for (const auto& a : args) {
    if (a.kind == Value::kNull) {
      *out = Value::Null();
      return true;
    }
  }
  if (f == "UPPER" || f == "LOWER") {
    std::string t = ValueText(args[0]);
    *out = Value::Text(f == "UPPER" ? Upper(t) : Lower(t));
    return true;
  }
  if (f == "LENGTH") {
    *out = Value::Num(static_cast<double>(ValueText(args[0]).size()));
    return true;
  }
  if (f == "TO_CHAR") {
    *out = Value::Text(ValueText(args[0]));
    return true;
  }
  if (f == "SUBSTR") {
    std::string t = ValueText(args[0]);
    double p = 0, l = static_cast<double>(t.size());
    if (!ToNumber(args[1], n.kids[1]->pos, &p, err)) return false;
    if (args.size() > 2 && !ToNumber(args[2], n.kids[2]->pos, &l, err)) return false;
    long long start = static_cast<long long>(p);
    long long size = static_cast<long long>(t.size());
    if (start == 0) start = 1;
    if (start < 0) start = size + start + 1;
    if (start < 1 || start > size || l < 1) {
      *out = Value::Null();
      return true;
    }
    *out = Value::Text(t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(l)));
    return true;
  }
  std::vector<double> x(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (!ToNumber(args[i], n.kids[i]->pos, &x[i], err)) return false;
  double r = 0;
  if (f == "TO_NUMBER") {
    r = x[0];
  } else if (f == "FLOOR") {
    r = std::floor(x[0]);
  } else if (f == "CEIL") {
    r = std::ceil(x[0]);
  } else if (f == "ABS") {
    r = std::fabs(x[0]);
  } else if (f == "MOD") {
    r = x[1] == 0 ? x[0] : x[0] - x[1] * std::trunc(x[0] / x[1]);
  } else if (f == "ROUND" || f == "TRUNC") {
    double scale = std::pow(10.0, args.size() > 1 ? std::trunc(x[1]) : 0);
    double v = x[0] * scale;
    v = f == "ROUND" ? (v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)) : std::trunc(v);
    r = v / scale;
  }
  *out = Value::Num(r);
  return true;
}

bool Eval(const Node& n, const Row& row, Value* out, SqlError* err) {
  switch (n.kind) {
    case Node::kLiteral:
      *out = n.literal;
      return true;
    case Node::kColumn:
      *out = (*row.values)[static_cast<size_t>(n.column)];
      return true;
    case Node::kRownum:
      *out = Value::Num(static_cast<double>(row.rownum));
      return true;
    case Node::kCountStar:
      return EvalAggregate(n, row, out, err);
    case Node::kFunction:
      return EvalFunction(n, row, out, err);
    case Node::kNegate: {
      Value v;
      if (!Eval(*n.kids[0], row, &v, err)) return false;
      if (v.kind == Value::kNull) {
        *out = v;
        return true;
      }
      double x = 0;
      if (!ToNumber(v, n.kids[0]->pos, &x, err)) return false;
      *out = Value::Num(-x);
      return true;
    }
    case Node::kConcat: {
      Value a, b;
      if (!Eval(*n.kids[0], row, &a, err) || !Eval(*n.kids[1], row, &b, err)) return false;
      *out = Value::Text(ValueText(a) + ValueText(b));
      return true;
    }
    case Node::kArith: {
      Value a, b;
      if (!Eval(*n.kids[0], row, &a, err) || !Eval(*n.kids[1], row, &b, err)) return false;
      if (a.kind == Value::kNull || b.kind == Value::kNull) {
        *out = Value::Null();
        return true;
      }
      double x = 0, y = 0;
      if (!ToNumber(a, n.kids[0]->pos, &x, err) || !ToNumber(b, n.kids[1]->pos, &y, err)) return false;
      if (n.name == "+") {
        *out = Value::Num(x + y);
      } else if (n.name == "-") {
        *out = Value::Num(x - y);
      } else if (n.name == "*") {
        *out = Value::Num(x * y);
      } else {
        if (y == 0) {
          *err = MakeError(n.pos, "ORA-01476: divisor is equal to zero");
          return false;
        }
        *out = Value::Num(x / y);
      }
      return true;
    }
    case Node::kCompare: {
      Value a, b;
      if (!Eval(*n.kids[0], row, &a, err) || !Eval(*n.kids[1], row, &b, err)) return false;
      if (a.kind == Value::kNull || b.kind == Value::kNull) {
        *out = Value::Null();
        return true;
      }
      bool ok = true;
      int c = CompareValues(a, b, n.pos, &ok, err);
      if (!ok) return false;
      const std::string& op = n.name;
      bool r = op == "=" ? c == 0 : (op == "!=" || op == "<>" || op == "^=") ? c != 0 : op == "<" ? c < 0
             : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0;
      *out = Bool(r);
      return true;
    }
    case Node::kLike: {
      Value a, p, e;
      if (!Eval(*n.kids[0], row, &a, err) || !Eval(*n.kids[1], row, &p, err)) return false;
      int escape = -1;
      if (n.kids.size() > 2) {
        if (!Eval(*n.kids[2], row, &e, err)) return false;
        std::string et = ValueText(e);
        if (et.size() != 1) {
          *err = MakeError(n.kids[2]->pos, "ORA-01425: escape character must be character string of length 1");
          return false;
        }
        escape = static_cast<unsigned char>(et[0]);
      }
      if (a.kind == Value::kNull || p.kind == Value::kNull) {
        *out = Value::Null();
        return true;
      }
      bool match = false;
      if (!LikeMatch(ValueText(a), ValueText(p), escape, n.kids[1]->pos, &match, err)) return false;
      *out = Bool(match != n.negated);
      return true;
    }
    case Node::kIsNull: {
      Value v;
      if (!Eval(*n.kids[0], row, &v, err)) return false;
      *out = Bool((v.kind == Value::kNull) != n.negated);
      return true;
    }
    case Node::kIn: {
      Value v;
      if (!Eval(*n.kids[0], row, &v, err)) return false;
      if (v.kind == Value::kNull) {
        *out = Value::Null();
        return true;
      }
      bool found = false, sawNull = false;
      for (size_t i = 1; i < n.kids.size(); ++i) {
        Value c;
        if (!Eval(*n.kids[i], row, &c, err)) return false;
        if (c.kind == Value::kNull) {
          sawNull = true;
          continue;
        }
        bool ok = true;
        if (CompareValues(v, c, n.pos, &ok, err) == 0 && ok) found = true;
        if (!ok) return false;
      }
      if (found) {
        *out = Bool(!n.negated);
      } else if (sawNull) {
        *out = Value::Null();
      } else {
        *out = Bool(n.negated);
      }
      return true;
    }
    case Node::kAnd:
    case Node::kOr: {
      Value a, b;
      if (!Eval(*n.kids[0], row, &a, err) || !Eval(*n.kids[1], row, &b, err)) return false;
      if (n.kind == Node::kAnd) {
        if (IsFalse(a) || IsFalse(b)) *out = Bool(false);
        else if (IsTrue(a) && IsTrue(b)) *out = Bool(true);
        else *out = Value::Null();
      } else {
        if (IsTrue(a) || IsTrue(b)) *out = Bool(true);
        else if (IsFalse(a) && IsFalse(b)) *out = Bool(false);
        else *out = Value::Null();
      }
      return true;
    }
    case Node::kNot: {
      Value a;
      if (!Eval(*n.kids[0], row, &a, err)) return false;
      *out = a.kind == Value::kNull ? a : Bool(!IsTrue(a));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- resolution and types

struct Arity {
  const char* name;
  size_t min, max;
};
const Arity kFunctions[] = {{"COUNT", 1, 1}, {"SUM", 1, 1},    {"MIN", 1, 1},       {"MAX", 1, 1},
                            {"AVG", 1, 1},   {"FLOOR", 1, 1},  {"CEIL", 1, 1},      {"ABS", 1, 1},
                            {"MOD", 2, 2},   {"ROUND", 1, 2},  {"TRUNC", 1, 2},     {"NVL", 2, 2},
                            {"UPPER", 1, 1}, {"LOWER", 1, 1},  {"LENGTH", 1, 1},    {"SUBSTR", 2, 3},
                            {"TO_CHAR", 1, 1}, {"TO_NUMBER", 1, 1}};

// Checks names against the source and the rules for group functions. `inAggregate`:
// inside the argument of a group function; `aggregateQuery`: the select list has one.
bool Resolve(Node& n, const Source& src, bool allowAggregate, bool inAggregate, bool aggregateQuery,
             SqlError* err) {
  if (n.kind == Node::kColumn) {
    for (size_t i = 0; i < src.columns.size(); ++i) {
      if (src.columns[i] == n.name) {
        n.column = static_cast<int>(i);
        break;
      }
    }
    if (n.column < 0) {
      *err = MakeError(n.pos, "ORA-00904: \"" + n.name + "\": invalid identifier");
      return false;
    }
    if (aggregateQuery && !inAggregate) {
      *err = MakeError(n.pos, "ORA-00937: not a single-group group function");
      return false;
    }
    return true;
  }
  if (n.kind == Node::kCountStar || (n.kind == Node::kFunction && IsAggregate(n.name))) {
    if (!allowAggregate) {
      *err = MakeError(n.pos, "ORA-00934: group function is not allowed here");
      return false;
    }
    if (inAggregate) {
      *err = MakeError(n.pos, "ORA-00935: group function is nested too deeply");
      return false;
    }
  }
  if (n.kind == Node::kFunction) {
    const Arity* found = nullptr;
    for (const auto& a : kFunctions)
      if (n.name == a.name) found = &a;
    if (!found) {
      *err = MakeError(n.pos, "ORA-00904: \"" + n.name + "\": invalid identifier");
      return false;
    }
    if (n.kids.size() < found->min || n.kids.size() > found->max) {
      *err = MakeError(n.pos, "ORA-00909: invalid number of arguments");
      return false;
    }
  }
  bool nowInAggregate = inAggregate || n.kind == Node::kCountStar ||
                        (n.kind == Node::kFunction && IsAggregate(n.name));
  for (auto& k : n.kids) {
    if (n.kind == Node::kFunction && k->IsCondition()) {
      *err = MakeError(k->pos, "ORA-00907: missing right parenthesis");
      return false;
    }
    if (!Resolve(*k, src, allowAggregate, nowInAggregate, aggregateQuery, err)) return false;
  }
  return true;
}

bool HasAggregate(const Node& n) {
  if (n.kind == Node::kCountStar || (n.kind == Node::kFunction && IsAggregate(n.name))) return true;
  for (const auto& k : n.kids)
    if (HasAggregate(*k)) return true;
  return false;
}

Type TypeOf(const Node& n, const Source& src) {
  Type t;
  switch (n.kind) {
    case Node::kLiteral:
      t.number = n.literal.kind == Value::kNumber;
      t.width = t.number ? 0 : static_cast<int>(n.name.size());
      return t;
    case Node::kColumn:
      return src.types[static_cast<size_t>(n.column)];
    case Node::kConcat: {
      Type a = TypeOf(*n.kids[0], src), b = TypeOf(*n.kids[1], src);
      t.width = (a.number ? 40 : a.width) + (b.number ? 40 : b.width);
      return t;
    }
    case Node::kFunction: {
      const std::string& f = n.name;
      if (f == "MIN" || f == "MAX" || f == "NVL") return TypeOf(*n.kids[0], src);
      if (f == "UPPER" || f == "LOWER" || f == "SUBSTR") {
        Type a = TypeOf(*n.kids[0], src);
        t.width = a.number ? 40 : a.width;
        return t;
      }
      if (f == "TO_CHAR") {
        Type a = TypeOf(*n.kids[0], src);
        t.width = a.number ? 40 : a.width;
        return t;
      }
      t.number = true;
      return t;
    }
    default:
      t.number = true;
      return t;
  }
}

// SQL*Plus heads an unnamed expression with its text in upper case, blanks outside
// quotes removed.
std::string DerivedHeading(const std::string& text) {
  std::string out;
  bool inQuote = false;
  for (char c : text) {
    if (c == '\'') inQuote = !inQuote;
    if (!inQuote && std::isspace(static_cast<unsigned char>(c))) continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool Execute(Query& q, const std::string& text, Catalog* catalog, ResultSet* result, SqlError* err) {
  Source src;
  if (q.derived) {
    ResultSet inner;
    if (!Execute(*q.derived, text, catalog, &inner, err)) return false;
    for (const auto& c : inner.columns) {
      src.columns.push_back(c.heading);
      src.types.push_back(c.type);
    }
    src.rows = std::move(inner.rows);
  } else {
    Table t;
    if (!catalog->Open(q.table, q.tablePos, &t, err)) return false;
    src.columns = t.columns;
    src.types = t.types;
    src.rows = std::move(t.rows);
  }

  bool aggregate = false;
  for (const auto& item : q.items)
    if (!item.star && HasAggregate(*item.expr)) aggregate = true;
  for (auto& item : q.items) {
    if (item.star) {
      if (q.items.size() > 1) {
        *err = MakeError(item.pos, "ORA-00923: FROM keyword not found where expected");
        return false;
      }
      continue;
    }
    if (!Resolve(*item.expr, src, true, false, aggregate, err)) return false;
  }
  if (q.where && !Resolve(*q.where, src, false, false, false, err)) return false;

  // Result columns.
  for (const auto& item : q.items) {
    if (item.star) {
      for (size_t i = 0; i < src.columns.size(); ++i) result->columns.push_back({src.columns[i], src.types[i]});
      continue;
    }
    ResultColumn c;
    c.type = TypeOf(*item.expr, src);
    if (!item.alias.empty()) {
      c.heading = item.alias;
    } else if (item.expr->kind == Node::kColumn) {
      c.heading = item.expr->name;
    } else {
      c.heading = DerivedHeading(text.substr(item.pos, item.end - item.pos));
    }
    result->columns.push_back(c);
  }

  // Order by: a name of the select list, a position, or an expression over the source.
  struct OrderKey {
    int outputColumn = -1;
    Node* expr = nullptr;
    bool descending = false;
  };
  std::vector<OrderKey> keys;
  for (auto& o : q.orderBy) {
    OrderKey k;
    k.descending = o.descending;
    if (o.expr->kind == Node::kLiteral && o.expr->literal.kind == Value::kNumber) {
      double p = o.expr->literal.number;
      if (p < 1 || p > static_cast<double>(result->columns.size()) || p != std::floor(p)) {
        *err = MakeError(o.expr->pos, "ORA-01785: ORDER BY item must be the number of a SELECT-list expression");
        return false;
      }
      k.outputColumn = static_cast<int>(p) - 1;
    } else if (o.expr->kind == Node::kColumn) {
      for (size_t i = 0; i < q.items.size(); ++i) {
        if (!q.items[i].star && !q.items[i].alias.empty() && q.items[i].alias == o.expr->name)
          k.outputColumn = static_cast<int>(i);
      }
    }
    if (k.outputColumn < 0) {
      if (!Resolve(*o.expr, src, false, false, false, err)) return false;
      k.expr = o.expr.get();
    }
    keys.push_back(k);
  }

  // Filter; ROWNUM counts the rows that passed so far, as in Oracle.
  std::vector<const std::vector<Value>*> passed;
  for (const auto& r : src.rows) {
    Row row;
    row.values = &r;
    row.rownum = static_cast<long long>(passed.size()) + 1;
    if (q.where) {
      Value v;
      if (!Eval(*q.where, row, &v, err)) return false;
      if (!IsTrue(v)) continue;
    }
    passed.push_back(&r);
  }

  struct OutRow {
    std::vector<Value> values;
    std::vector<Value> sortKeys;
  };
  std::vector<OutRow> out;
  auto project = [&](const Row& row, OutRow* o) {
    for (const auto& item : q.items) {
      if (item.star) {
        for (const auto& v : *row.values) o->values.push_back(v);
        continue;
      }
      Value v;
      if (!Eval(*item.expr, row, &v, err)) return false;
      o->values.push_back(v);
    }
    return true;
  };
  if (aggregate) {
    Row row;
    row.group = &passed;
    row.rownum = 1;
    OutRow o;
    if (!project(row, &o)) return false;
    out.push_back(std::move(o));
  } else {
    for (size_t i = 0; i < passed.size(); ++i) {
      Row row;
      row.values = passed[i];
      row.rownum = static_cast<long long>(i) + 1;
      OutRow o;
      if (!project(row, &o)) return false;
      for (const auto& k : keys) {
        Value v;
        if (k.outputColumn >= 0) {
          v = o.values[static_cast<size_t>(k.outputColumn)];
        } else if (!Eval(*k.expr, row, &v, err)) {
          return false;
        }
        o.sortKeys.push_back(v);
      }
      out.push_back(std::move(o));
    }
  }
  if (!keys.empty()) {
    bool failed = false;
    std::stable_sort(out.begin(), out.end(), [&](const OutRow& a, const OutRow& b) {
      for (size_t i = 0; i < keys.size(); ++i) {
        const Value& x = a.sortKeys[i];
        const Value& y = b.sortKeys[i];
        if (x.kind == Value::kNull || y.kind == Value::kNull) {
          if (x.kind == y.kind) continue;
          // Nulls sort as the largest value.
          bool xFirst = y.kind == Value::kNull;
          return keys[i].descending ? !xFirst : xFirst;
        }
        bool ok = true;
        int c = CompareValues(x, y, 0, &ok, err);
        if (!ok) failed = true;
        if (c != 0) return keys[i].descending ? c > 0 : c < 0;
      }
      return false;
    });
    if (failed) return false;
  }
  for (auto& o : out) result->rows.push_back(std::move(o.values));
  return true;
}

}  // namespace

bool RunQuery(const std::string& statement, Catalog* catalog, ResultSet* result, SqlError* error) {
  std::vector<Token> tokens;
  if (!Tokenize(statement, &tokens, error)) return false;
  Query q;
  Parser parser(tokens, error);
  if (!parser.ParseStatement(&q)) return false;
  *result = ResultSet();
  return Execute(q, statement, catalog, result, error);
}

}  // namespace sim
