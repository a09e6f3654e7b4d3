// The objects are read from the first byte on, not only through the
// cross-reference data at the end: a candidate whose tail is another
// file's has lost its startxref, and the walk still says where it broke.

#include "formats/pdf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/inflate_stream.h"

namespace zelk {
namespace {

using Kind = FormatVerdict::Kind;

// Bounds the recursion of Lexer::value(), so deeply nested brackets end in a parse failure and not
// in an exhausted stack.
constexpr int kMaxDepth = 32;
constexpr int kMaxSections = 256;
// Output allowed for all Flate streams of a file together, so small streams that expand enormously
// cannot keep the check running without end.
constexpr uint64_t kInflateBudget = uint64_t{1} << 32;
constexpr uint64_t kMaxKeptStream = uint64_t{64} << 20;

// NUL counts as white space in PDF, so padding with zero bytes between objects is skipped.
bool is_space(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool is_delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}' || c == '/' || c == '%';
}
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// One parsed object of any type; `type` tells which of the other fields mean something. Text of
// strings is not stored, only that they were well formed.
struct Value {
  enum class Type { kNull, kNumber, kName, kString, kArray, kDict, kRef, kKeyword };
  Type type = Type::kNull;
  int64_t number = 0;  // kNumber (integer part), kRef object number
  int64_t gen = 0;     // kRef
  // False for a number with a dot, which keeps integer_at() from taking 12.7 as 12.
  bool integer = true;
  std::string text;    // kName, kKeyword
  std::vector<Value> items;
  // A dictionary's keys and values, side by side.
  std::vector<std::string> keys;
  std::vector<Value> values;

  // When a key occurs twice the first one wins. The pointer leads into this value's own vector, so
  // it lasts only as long as the dictionary is left alone.
  const Value* get(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &values[i];
    return nullptr;
  }
  // Absent keys, reals and references all give nullopt; stream() relies on that to notice an
  // indirect /Length.
  std::optional<int64_t> integer_at(std::string_view key) const {
    const Value* v = get(key);
    if (v && v->type == Type::kNumber && v->integer) return v->number;
    return std::nullopt;
  }
  bool name_is(std::string_view key, std::string_view name) const {
    const Value* v = get(key);
    return v && v->type == Type::kName && v->text == name;
  }
};

// Reads PDF syntax at pos. keyword(), integer() and object_header() put pos back when they fail,
// so a caller can try one after the other. value() does not: it leaves pos near the byte that
// stopped it, and Check uses that as the place of the fault.
class Lexer {
 public:
  explicit Lexer(std::span<const uint8_t> b) : b_(b) {}
  // Public because Check moves it itself, past the header line, stream data and xref entries.
  uint64_t pos = 0;
  bool bad = false;  // the bytes at `pos` are no PDF syntax

  bool at_end() const { return pos >= b_.size(); }
  void skip_space() {
    while (pos < b_.size()) {
      if (is_space(b_[pos])) {
        ++pos;
      } else if (b_[pos] == '%') {
        while (pos < b_.size() && b_[pos] != '\n' && b_[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }
  // The keyword or number at pos, without moving.
  std::string_view word() {
    // Leading space and comments are consumed even when the word is not wanted, which is why the
    // callers that may fail save pos beforehand. The word is empty at a delimiter or at the end,
    // and it points into the input rather than holding a copy.
    skip_space();
    uint64_t e = pos;
    while (e < b_.size() && !is_space(b_[e]) && !is_delimiter(b_[e])) ++e;
    return {reinterpret_cast<const char*>(b_.data() + pos), e - pos};
  }
  // Matches whole words only, so "xref" is not found at the start of a longer word.
  bool keyword(std::string_view k) {
    const uint64_t start = pos;
    if (word() == k) {
      pos += k.size();
      return true;
    }
    pos = start;
    return false;
  }
  std::optional<int64_t> integer() {
    const uint64_t start = pos;
    const std::string_view w = word();
    // Eighteen digits stay below 2^63, so the loop below cannot overflow. Signs are refused, which
    // suits object numbers, generations and offsets.
    if (w.empty() || w.size() > 18 || !std::all_of(w.begin(), w.end(), is_digit)) {
      pos = start;
      return std::nullopt;
    }
    int64_t n = 0;
    for (char c : w) n = n * 10 + (c - '0');
    pos += w.size();
    return n;
  }
  // "N G obj": the object's number and generation.
  bool object_header(int64_t& number, int64_t& gen) {
    // All three parts must match; otherwise pos returns to the first number, and walk() can try
    // its other keywords there.
    const uint64_t start = pos;
    const auto n = integer();
    const auto g = n ? integer() : std::nullopt;
    if (n && g && keyword("obj")) {
      number = *n;
      gen = *g;
      return true;
    }
    pos = start;
    return false;
  }

  bool value(Value& out, int depth);

 private:
  bool string_literal(Value& out);
  bool number_or_ref(Value& out);

  std::span<const uint8_t> b_;
};

// Inner parentheses need no escape when balanced, so they are counted: in "(a(b)c)" the first ")"
// lowers nest from 1 to 0 and the second one closes the string.
bool Lexer::string_literal(Value& out) {
  out.type = Value::Type::kString;
  int nest = 0;
  for (++pos; pos < b_.size(); ++pos) {
    const uint8_t c = b_[pos];
    if (c == '\\') {
      // Steps over the escaped byte, so "\)" closes nothing. A backslash as the last byte can
      // leave pos one past the end, so tests for the end use >=.
      ++pos;
    } else if (c == '(') {
      ++nest;
    } else if (c == ')') {
      if (nest-- == 0) {
        ++pos;
        return true;
      }
    }
  }
  return false;
}

bool Lexer::number_or_ref(Value& out) {
  const uint64_t start = pos;
  uint64_t e = pos;
  if (e < b_.size() && (b_[e] == '+' || b_[e] == '-')) ++e;
  bool digits = false, dot = false;
  int64_t n = 0;
  for (; e < b_.size() && (is_digit(b_[e]) || b_[e] == '.'); ++e) {
    if (b_[e] == '.') {
      if (dot) return false;
      dot = true;
    } else {
      digits = true;
      // The cap prevents overflow. Digits after the value has reached 2^40 are dropped, so
      // 12345678901234567 is kept as 1234567890123; numbers below the cap are exact.
      if (!dot && n < (int64_t{1} << 40)) n = n * 10 + (b_[e] - '0');
    }
  }
  if (!digits) return false;
  out.type = Value::Type::kNumber;
  out.number = b_[start] == '-' ? -n : n;
  out.integer = !dot;
  pos = e;
  // An object number has neither sign nor dot, so these cannot start a reference.
  if (!out.integer || b_[start] == '-' || b_[start] == '+') return true;
  // "N G R" is a reference.
  const uint64_t after = pos;
  // Looks ahead for the rest of a reference and rewinds if it is not there. In "[5 0 R]" this
  // gives one reference; in "[5 0 7]" the rewind to just after 5 leaves 0 and 7 as elements of
  // their own.
  const auto gen = integer();
  if (gen && keyword("R")) {
    out.type = Value::Type::kRef;
    out.gen = *gen;
    return true;
  }
  pos = after;
  return true;
}

// `out` has to be fresh, since items and keys are appended without clearing. Nested values go back
// through this function with depth + 1, and a failure at any level passes straight up with pos
// left where it happened.
bool Lexer::value(Value& out, int depth) {
  skip_space();
  if (pos >= b_.size() || depth > kMaxDepth) return false;
  const uint8_t c = b_[pos];
  if (c == '/') {
    ++pos;
    const std::string_view w = word();
    out.type = Value::Type::kName;
    // The name is kept as written in the file, without the slash and with any #xx escape
    // undecoded.
    out.text = std::string(w);
    pos += w.size();
    return true;
  }
  if (c == '(') return string_literal(out);
  // Has to come before the test for a single "<", which would take a dictionary for a hexadecimal
  // string.
  if (c == '<' && pos + 1 < b_.size() && b_[pos + 1] == '<') {
    pos += 2;
    out.type = Value::Type::kDict;
    for (;;) {
      skip_space();
      if (pos + 1 < b_.size() && b_[pos] == '>' && b_[pos + 1] == '>') {
        pos += 2;
        return true;
      }
      Value key;
      // A key must be a name, so the slash is tested before value() is allowed to read it.
      if (pos >= b_.size() || b_[pos] != '/' || !value(key, depth + 1)) return false;
      Value v;
      if (!value(v, depth + 1)) return false;
      out.keys.push_back(std::move(key.text));
      out.values.push_back(std::move(v));
    }
  }
  if (c == '<') {
    out.type = Value::Type::kString;
    for (++pos; pos < b_.size(); ++pos) {
      if (b_[pos] == '>') {
        ++pos;
        return true;
      }
      if (!is_space(b_[pos]) && !std::isxdigit(b_[pos])) return false;
    }
    return false;
  }
  if (c == '[') {
    ++pos;
    out.type = Value::Type::kArray;
    for (;;) {
      skip_space();
      if (pos < b_.size() && b_[pos] == ']') {
        ++pos;
        return true;
      }
      Value v;
      if (!value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
    }
  }
  if (c == '+' || c == '-' || c == '.' || is_digit(c)) return number_or_ref(out);
  const std::string_view w = word();
  if (w == "true" || w == "false" || w == "null") {
    out.type = w == "null" ? Value::Type::kNull : Value::Type::kKeyword;
    out.text = std::string(w);
    pos += w.size();
    return true;
  }
  // Any other word, such as endobj in place of a value, is refused with pos still on it.
  return false;
}

struct Fault {
  Kind kind = Kind::kBroken;
  uint64_t offset = 0;
  std::string why;
};

// One cross-reference entry: type 0 free, 1 at an offset, 2 inside an
// object stream.
struct XrefEntry {
  int type = 0;
  uint64_t field2 = 0;  // offset, or the object stream's number
  uint64_t field3 = 0;  // generation, or the index inside that stream
};

// One table or xref stream with its trailer. For a stream the trailer is its own dictionary, so
// resolve() treats both kinds alike.
struct Section {
  std::vector<std::pair<int64_t, XrefEntry>> entries;
  Value trailer;
};

struct ObjectStream {
  std::vector<int64_t> numbers;  // from its header, in order
};

struct Inflated : Inflation {
  std::vector<uint8_t> kept;
};

// A Flate stream's data, kept when asked for (no more than kMaxKeptStream
// bytes); what it gives is taken from the budget.
Inflated inflate_zlib(std::span<const uint8_t> in, bool keep, uint64_t& budget) {
  Inflated r;
  // A kept stream is also limited by kMaxKeptStream, because its output stays in memory; other
  // streams are decoded just to see whether they are sound.
  const uint64_t max_out = keep ? std::min(budget, kMaxKeptStream) : budget;
  // Assigns only the base part, so the bytes that the callback put into r.kept during the call
  // remain.
  static_cast<Inflation&>(r) = inflate_stream(
      in, DeflateWrapping::kZlib, max_out, [&](std::span<const uint8_t> piece) {
        if (keep) r.kept.insert(r.kept.end(), piece.begin(), piece.end());
      });
  // Clamped so that the unsigned budget stops at 0 and does not wrap.
  budget -= std::min(budget, r.produced);
  return r;
}

// Undoes the PNG predictors (10 to 15) that cross-reference streams use.
bool unpredict(std::vector<uint8_t>& data, const Value* parms) {
  if (!parms || parms->type != Value::Type::kDict) return true;
  const int64_t predictor = parms->integer_at("Predictor").value_or(1);
  if (predictor == 1) return true;
  if (predictor < 10) return false;
  const int64_t columns = parms->integer_at("Columns").value_or(1);
  if (columns < 1 || columns > 4096) return false;
  // Each row starts with a filter byte: with /Columns 4, 15 bytes are three rows of 5 and come out
  // as 12.
  const size_t row = static_cast<size_t>(columns) + 1;
  if (data.size() % row) return false;
  std::vector<uint8_t> out, prev(columns, 0);
  out.reserve(data.size());
  for (size_t r = 0; r < data.size(); r += row) {
    const uint8_t filter = data[r];
    std::vector<uint8_t> cur(data.begin() + r + 1, data.begin() + r + row);
    for (size_t i = 0; i < cur.size(); ++i) {
      // The neighbours are already decoded bytes: left, above and above left, with 0 outside the
      // data. Filter 2 with 1 0 10 0 above and 0 0 5 0 in the row gives 1 0 15 0.
      const int a = i ? cur[i - 1] : 0, b = prev[i], c = i ? prev[i - 1] : 0;
      int add = 0;
      switch (filter) {
        case 0: break;
        case 1: add = a; break;
        case 2: add = b; break;
        case 3: add = (a + b) / 2; break;
        case 4: {
          // The Paeth choice takes the neighbour nearest to a + b - c, with ties going to a, then
          // b. For a = 10, b = 20, c = 12 the target is 18 and the distances are 8, 2 and 6, so b
          // is added.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                    pc = std::abs(p - c);
          add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      // The sum wraps modulo 256, as the filters are defined on bytes.
      cur[i] = static_cast<uint8_t>(cur[i] + add);
    }
    out.insert(out.end(), cur.begin(), cur.end());
    prev = cur;
  }
  data = std::move(out);
  return true;
}

// Three outcomes: true for a lone FlateDecode, false with `other` unset for plain data, and false
// with `other` set for anything this code does not decode, a chain of several filters included.
bool flate_filter(const Value& dict, bool& other) {
  const Value* f = dict.get("Filter");
  other = false;
  if (!f) return false;
  if (f->type == Value::Type::kName) {
    if (f->text == "FlateDecode") return true;
    other = true;
    return false;
  }
  if (f->type == Value::Type::kArray && f->items.size() == 1 &&
      f->items[0].type == Value::Type::kName && f->items[0].text == "FlateDecode")
    return true;
  other = true;
  return false;
}

// walk() reads the file once from front to back and records where objects, xref sections and
// object streams were found. resolve() then follows the cross-reference data and compares it with
// those records, so it must run after a complete walk. The first failure ends everything: fail()
// stores it and returns false, which each caller passes on.
class Check {
 public:
  explicit Check(std::span<const uint8_t> b) : b_(b), lex_(b) {}
  FormatVerdict run();

 private:
  bool fail(Kind kind, uint64_t offset, std::string why) {
    fault_ = {kind, offset, std::move(why)};
    return false;
  }
  bool walk();
  bool object(uint64_t at, int64_t number, int64_t gen);
  bool stream(uint64_t at, int64_t number, const Value& dict);
  bool table(uint64_t at);
  bool xref_stream(uint64_t at, const Value& dict, std::vector<uint8_t> data);
  bool object_stream(uint64_t at, int64_t number, const Value& dict, std::vector<uint8_t> data);
  bool resolve();
  std::string_view text(uint64_t at, uint64_t n) const {
    return {reinterpret_cast<const char*>(b_.data() + at), n};
  }

  std::span<const uint8_t> b_;
  Lexer lex_;
  Fault fault_;
  // The key is the offset of the word xref, or of the object header of an xref stream, which is
  // what startxref and /Prev name.
  std::map<uint64_t, Section> sections_;            // by offset
  std::map<uint64_t, std::pair<int64_t, int64_t>> objects_;  // offset: number, gen
  std::map<int64_t, ObjectStream> object_streams_;  // by object number
  std::optional<uint64_t> startxref_;
  uint64_t budget_ = kInflateBudget;
  uint64_t eof_end_ = 0;
  size_t in_use_ = 0;
  bool linearized_ = false;
  bool unchecked_streams_ = false;
};

bool Check::walk() {
  if (b_.size() < 8 || text(0, 5) != "%PDF-")
    return fail(Kind::kBroken, 0, "PDF header missing");
  lex_.pos = 5;
  while (!lex_.at_end() && b_[lex_.pos] != '\n' && b_[lex_.pos] != '\r') ++lex_.pos;
  for (;;) {
    lex_.skip_space();
    if (lex_.at_end()) break;
    const uint64_t at = lex_.pos;
    int64_t number = 0, gen = 0;
    // Tried in turn at the same place, which works because a failed attempt restores pos.
    if (lex_.object_header(number, gen)) {
      if (!object(at, number, gen)) return false;
    } else if (lex_.keyword("xref")) {
      if (!table(at)) return false;
    } else if (lex_.keyword("startxref")) {
      const auto offset = lex_.integer();
      if (!offset) {
        if (lex_.at_end()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside startxref");
        return fail(Kind::kBroken, lex_.pos, "PDF startxref without an offset");
      }
      // A file with incremental updates has several of these. Each one replaces the last, as does
      // eof_end_, so the newest remain.
      startxref_ = *offset;
      // %%EOF is a comment to the lexer: look for it here.
      uint64_t p = lex_.pos;
      while (p < b_.size() && is_space(b_[p])) ++p;
      if (p + 5 <= b_.size() && text(p, 5) == "%%EOF") {
        eof_end_ = p + 5;
      } else if (std::string_view("%%EOF").starts_with(text(p, b_.size() - p))) {
        // What is left is a beginning of the marker, such as "%%E" or nothing at all, so the file
        // was cut here. Any other bytes mean foreign data.
        return fail(Kind::kTruncated, b_.size(), "PDF ends before its %%EOF");
      } else {
        return fail(Kind::kBroken, p, "PDF: no %%EOF after startxref");
      }
    } else {
      return fail(Kind::kBroken, at, "PDF: no object at byte " + std::to_string(at));
    }
  }
  return true;
}

bool Check::object(uint64_t at, int64_t number, int64_t gen) {
  Value v;
  const uint64_t body = lex_.pos;
  if (!lex_.value(v, 0)) {
    // Running out of bytes means a cut file; stopping earlier means that the bytes themselves are
    // wrong. The same distinction is made for endobj, endstream and the trailer.
    if (lex_.pos >= b_.size()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside an object");
    // The bytes that no longer parse are where the object went wrong.
    return fail(Kind::kBroken, std::max(body, lex_.pos), "PDF object " + std::to_string(number) +
                                                  " broken at byte " + std::to_string(lex_.pos));
  }
  // Keyed by the first digit of the object number, since resolve() accepts an xref entry only if
  // it names exactly this byte.
  objects_[at] = {number, gen};
  if (v.type == Value::Type::kDict && v.get("Linearized")) linearized_ = true;
  if (lex_.keyword("stream")) {
    if (v.type != Value::Type::kDict)
      return fail(Kind::kBroken, lex_.pos, "PDF stream without a dictionary");
    if (!stream(at, number, v)) return false;
  }
  if (lex_.keyword("endobj")) return true;
  lex_.skip_space();
  if (lex_.at_end()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside an object");
  return fail(Kind::kBroken, lex_.pos, "PDF object " + std::to_string(number) +
                                           ": no endobj at byte " + std::to_string(lex_.pos));
}

bool Check::stream(uint64_t at, int64_t number, const Value& dict) {
  uint64_t start = lex_.pos;
  // The line end after the keyword is not part of the data, and counting it would shift the range
  // that /Length describes.
  if (start < b_.size() && b_[start] == '\r') ++start;
  if (start < b_.size() && b_[start] == '\n') ++start;
  const std::string who = "PDF object " + std::to_string(number);
  uint64_t end = 0;
  if (const auto length = dict.integer_at("Length")) {
    if (*length < 0) return fail(Kind::kBroken, at, who + ": negative /Length");
    // Tested against the bytes left before it is added, so end stays inside the file.
    if (static_cast<uint64_t>(*length) > b_.size() - start)
      return fail(Kind::kTruncated, b_.size(), "PDF ends inside a stream");
    end = start + *length;
  } else {
    // An indirect /Length: the keyword closes the data.
    const std::string_view rest = text(start, b_.size() - start);
    const size_t k = rest.find("endstream");
    if (k == std::string_view::npos)
      return fail(Kind::kTruncated, b_.size(), "PDF ends inside a stream");
    end = start + k;
    // One line end before the keyword belongs to the syntax. Taking "\n" first and then "\r"
    // removes a "\r\n" pair as well.
    if (end > start && b_[end - 1] == '\n') --end;
    if (end > start && b_[end - 1] == '\r') --end;
  }
  bool other = false;
  const bool flate = flate_filter(dict, other);
  const bool xref = dict.name_is("Type", "XRef");
  const bool objstm = dict.name_is("Type", "ObjStm");
  std::vector<uint8_t> data;
  if (flate) {
    // Only xref and object streams are kept, since their content is read later.
    Inflated r = inflate_zlib(b_.subspan(start, end - start), xref || objstm, budget_);
    if (r.broken)
      return fail(Kind::kBroken, start + r.consumed,
                  who + ": Flate data broken at byte " + std::to_string(start + r.consumed));
    // Running into the limit proves nothing wrong. An ordinary stream is noted and the walk goes
    // on, but resolve() cannot do without the content of the other two kinds, so these end the
    // check.
    if (r.too_long) {
      unchecked_streams_ = true;
      if (xref || objstm) return fail(Kind::kUnchecked, at, who + ": stream too large to check");
    } else if (!r.ended) {
      // Every byte up to `end` was used and the Flate data still had not finished.
      return fail(Kind::kBroken, end, who + ": Flate data runs past /Length");
    }
    data = std::move(r.kept);
  } else if (!other) {
    data.assign(b_.begin() + start, b_.begin() + end);
  } else if (xref || objstm) {
    return fail(Kind::kUnchecked, at, who + ": filter not checked");
  }
  lex_.pos = end;
  // This confirms /Length: a wrong one leaves pos at a place where the next word is not endstream.
  // White space before the keyword is allowed.
  if (!lex_.keyword("endstream")) {
    lex_.skip_space();
    if (lex_.at_end()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside a stream");
    return fail(Kind::kBroken, lex_.pos, who + ": no endstream at byte " + std::to_string(lex_.pos));
  }
  if (xref) {
    if (!unpredict(data, dict.get("DecodeParms")))
      return fail(Kind::kBroken, at, who + ": bad predictor data");
    return xref_stream(at, dict, std::move(data));
  }
  if (objstm) return object_stream(at, number, dict, std::move(data));
  return true;
}

bool Check::table(uint64_t at) {
  Section s;
  // Each round reads one subsection; the word trailer is no integer and ends the loop.
  for (;;) {
    const auto first = lex_.integer();
    if (!first) break;
    const auto count = lex_.integer();
    if (!count) return fail(Kind::kBroken, lex_.pos, "PDF xref: bad subsection");
    lex_.skip_space();
    // Twenty bytes an entry, the count bounded by what is left.
    if (static_cast<uint64_t>(*count) > (b_.size() - lex_.pos) / 20)
      return fail(Kind::kTruncated, b_.size(), "PDF ends inside an xref table");
    for (int64_t i = 0; i < *count; ++i) {
      const uint64_t e = lex_.pos;
      const std::string_view line = text(e, 20);
      auto digits = [&](size_t from, size_t n) {
        return std::all_of(line.begin() + from, line.begin() + from + n,
                           [](char c) { return is_digit(c); });
      };
      // Checks the fixed columns before any conversion, so stoull meets digits only. "0000000017
      // 00000 n" and two white-space bytes give offset 17 and generation 0.
      if (!digits(0, 10) || line[10] != ' ' || !digits(11, 5) || line[16] != ' ' ||
          (line[17] != 'n' && line[17] != 'f') || !is_space(line[18]) || !is_space(line[19]))
        return fail(Kind::kBroken, e, "PDF xref: bad entry at byte " + std::to_string(e));
      XrefEntry x;
      x.type = line[17] == 'n' ? 1 : 0;
      x.field2 = std::stoull(std::string(line.substr(0, 10)));
      x.field3 = std::stoull(std::string(line.substr(11, 5)));
      s.entries.emplace_back(*first + i, x);
      lex_.pos += 20;
    }
  }
  if (!lex_.keyword("trailer")) {
    lex_.skip_space();
    if (lex_.at_end()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside an xref table");
    return fail(Kind::kBroken, lex_.pos, "PDF xref: no trailer at byte " + std::to_string(lex_.pos));
  }
  if (!lex_.value(s.trailer, 0) || s.trailer.type != Value::Type::kDict) {
    if (lex_.pos >= b_.size()) return fail(Kind::kTruncated, b_.size(), "PDF ends inside a trailer");
    return fail(Kind::kBroken, lex_.pos, "PDF trailer broken at byte " + std::to_string(lex_.pos));
  }
  sections_[at] = std::move(s);
  return true;
}

// Turns the packed rows into the same entries that table() reads from text. /W gives the byte
// widths of the three fields; with [1 2 1] the row 01 01 f4 00 is type 1, offset 500, generation
// 0.
bool Check::xref_stream(uint64_t at, const Value& dict, std::vector<uint8_t> data) {
  auto bad = [&](const std::string& why) {
    return fail(Kind::kBroken, at, "PDF xref stream: " + why);
  };
  const Value* w = dict.get("W");
  if (!w || w->type != Value::Type::kArray || w->items.size() != 3) return bad("bad /W");
  int widths[3];
  int row = 0;
  for (int i = 0; i < 3; ++i) {
    const Value& x = w->items[i];
    // Eight bytes are the most that fit in the uint64_t that collects a field. Zero is allowed and
    // leaves that field at its default.
    if (x.type != Value::Type::kNumber || x.number < 0 || x.number > 8) return bad("bad /W");
    widths[i] = static_cast<int>(x.number);
    row += widths[i];
  }
  // An all-zero /W would make the division by row below a division by zero.
  if (row == 0) return bad("bad /W");
  const auto size = dict.integer_at("Size");
  if (!size || *size < 0) return bad("no /Size");
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (const Value* index = dict.get("Index")) {
    if (index->type != Value::Type::kArray || index->items.size() % 2) return bad("bad /Index");
    for (size_t i = 0; i < index->items.size(); i += 2) {
      const Value& a = index->items[i];
      const Value& n = index->items[i + 1];
      if (a.type != Value::Type::kNumber || n.type != Value::Type::kNumber || a.number < 0 ||
          n.number < 0)
        return bad("bad /Index");
      ranges.emplace_back(a.number, n.number);
    }
  } else {
    // Without /Index the entries number the objects from 0 up to /Size.
    ranges.emplace_back(0, *size);
  }
  Section s;
  size_t p = 0;
  for (const auto& [first, count] : ranges) {
    // Dividing what is left by the row length bounds `count` without a product that could
    // overflow, and keeps data[p++] in range.
    if (static_cast<uint64_t>(count) > (data.size() - p) / row) return bad("entries beyond its data");
    for (int64_t i = 0; i < count; ++i) {
      uint64_t f[3];
      for (int k = 0; k < 3; ++k) {
        f[k] = 0;
        for (int j = 0; j < widths[k]; ++j) f[k] = (f[k] << 8) | data[p++];
      }
      XrefEntry x;
      // A type width of 0 means type 1. Values above 2 become 3, which keeps the conversion to int
      // in range however wide the field is.
      x.type = widths[0] ? static_cast<int>(std::min<uint64_t>(f[0], 3)) : 1;
      x.field2 = f[1];
      x.field3 = f[2];
      s.entries.emplace_back(first + i, x);
    }
  }
  s.trailer = dict;
  sections_[at] = std::move(s);
  return true;
}

// The data begins with /N pairs of object number and offset. Only the numbers are stored, because
// a type 2 entry names its object by its index in this list.
bool Check::object_stream(uint64_t at, int64_t number, const Value& dict,
                          std::vector<uint8_t> data) {
  ObjectStream os;
  const auto n = dict.integer_at("N");
  // A pair takes more than one byte, so an /N above the data's size cannot be true.
  if (!n || *n < 0 || static_cast<uint64_t>(*n) > data.size())
    return fail(Kind::kBroken, at, "PDF object stream: bad /N");
  Lexer l(data);
  for (int64_t i = 0; i < *n; ++i) {
    const auto num = l.integer();
    const auto off = num ? l.integer() : std::nullopt;
    // A header that stops early is no fault here: the list is just shorter, and resolve() reports
    // an entry whose index lies beyond it.
    if (!off) break;
    os.numbers.push_back(*num);
  }
  object_streams_[number] = std::move(os);
  return true;
}

bool Check::resolve() {
  if (!startxref_) return fail(Kind::kTruncated, b_.size(), "PDF ends before its startxref");
  // The newest section wins for each object: follow startxref, then /Prev
  // (and a hybrid file's /XRefStm), each section once.
  std::map<int64_t, XrefEntry> entries;
  // The queue holds offsets from newest to oldest and grows while it is being read.
  std::vector<uint64_t> queue{*startxref_};
  std::set<uint64_t> seen;
  bool has_root = false;
  int64_t size = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    const uint64_t at = queue[i];
    // Sections already visited are passed over, so /Prev links that form a circle come to an end.
    if (!seen.insert(at).second) continue;
    if (seen.size() > kMaxSections) return fail(Kind::kBroken, at, "PDF: too many xref sections");
    const auto it = sections_.find(at);
    if (it == sections_.end())
      return fail(Kind::kBroken, std::min<uint64_t>(at, b_.size()),
                  "PDF: no xref section at byte " + std::to_string(at));
    const Section& s = it->second;
    // emplace() leaves an existing key alone, so an older section cannot replace what a newer one
    // said about the same object.
    for (const auto& [num, x] : s.entries) entries.emplace(num, x);
    if (s.trailer.get("Root")) has_root = true;
    size = std::max(size, s.trailer.integer_at("Size").value_or(0));
    // Queued before /Prev, so that a hybrid file's stream takes precedence over the older
    // sections. A negative number turns into a huge offset, which no section has, and fails in the
    // lookup.
    if (const auto stm = s.trailer.integer_at("XRefStm")) queue.push_back(*stm);
    if (const auto prev = s.trailer.integer_at("Prev")) queue.push_back(*prev);
  }
  if (!has_root) return fail(Kind::kBroken, *startxref_, "PDF trailer without /Root");
  // The map holds each number once, so fewer entries than /Size means that some number below it is
  // missing.
  if (entries.size() < static_cast<uint64_t>(size))
    return fail(Kind::kBroken, *startxref_, "PDF: objects below /Size without an xref entry");
  // walk() accepts more than this: to the lexer the rest of the %%EOF line is a comment, and
  // further objects could follow. Only white space may.
  for (uint64_t p = eof_end_; p < b_.size(); ++p)
    if (!is_space(b_[p])) return fail(Kind::kBroken, p, "PDF: bytes after its last %%EOF");
  // The first offset whose object is not there: the fault lies before it.
  std::optional<uint64_t> first_bad;
  std::string why;
  for (const auto& [num, x] : entries) {
    if (x.type == 0) continue;
    // An entry like this has no place of its own in the file, so it is put at the startxref
    // offset, and only while no other fault is known.
    if (num >= size) {
      if (!first_bad) {
        first_bad = *startxref_;
        why = "PDF: object beyond the trailer's /Size";
      }
      continue;
    }
    ++in_use_;
    if (x.type == 1) {
      const auto it = objects_.find(x.field2);
      // The offset, the number and the generation all have to agree with what walk() saw.
      if (it == objects_.end() || it->second.first != num ||
          static_cast<uint64_t>(it->second.second) != x.field3) {
        // The entries come in order of object number, not of position, so the lowest offset has to
        // be searched for across all of them.
        if (!first_bad || x.field2 < *first_bad) {
          first_bad = std::min<uint64_t>(x.field2, b_.size());
          why = "PDF: object " + std::to_string(num) + " is not at byte " + std::to_string(x.field2);
        }
      }
    } else if (x.type == 2) {
      const auto it = object_streams_.find(static_cast<int64_t>(x.field2));
      // The index is tested before it is used, and the number found there must be the one the
      // entry is for.
      if (it == object_streams_.end() || x.field3 >= it->second.numbers.size() ||
          it->second.numbers[x.field3] != num) {
        if (!first_bad) {
          first_bad = *startxref_;
          why = "PDF: object " + std::to_string(num) + " is not in object stream " +
                std::to_string(x.field2);
        }
      }
    }
  }
  if (first_bad) return fail(Kind::kBroken, *first_bad, why);
  return true;
}

FormatVerdict Check::run() {
  FormatVerdict v;
  // resolve() is skipped when walk() fails, since the records would be incomplete and its fault
  // would replace the true one.
  const bool ok = walk() && resolve();
  if (!ok) {
    v.kind = fault_.kind;
    v.bad_offset = std::min<uint64_t>(fault_.offset, b_.size());
    v.text = fault_.why;
    return v;
  }
  // Points just after the last %%EOF; white space behind it is not counted as part of the format.
  v.format_end = eof_end_;
  // Reached only when everything else agreed, so a fault takes precedence over a stream that was
  // too large.
  if (unchecked_streams_) {
    v.kind = Kind::kUnchecked;
    v.text = "PDF: streams too large to check";
    return v;
  }
  v.kind = Kind::kProven;
  v.text = std::string(linearized_ ? "PDF (linearized)" : "PDF") + ": " +
           std::to_string(in_use_) + " objects where the cross-reference data says";
  return v;
}

}  // namespace

// A head shorter than the five magic bytes is refused before std::equal reads it.
bool pdf_signature(std::span<const uint8_t> head) {
  static constexpr std::string_view kMagic = "%PDF-";
  return head.size() >= kMagic.size() &&
         std::equal(kMagic.begin(), kMagic.end(), head.begin());
}

FormatVerdict check_pdf(std::span<const uint8_t> bytes) { return Check(bytes).run(); }

const FileFormat kPdfFormat = {"PDF", "pdf", "pdf", pdf_signature, check_pdf};

}  // namespace zelk
