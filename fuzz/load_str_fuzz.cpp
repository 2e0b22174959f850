// Fuzz target: the training-sequence reader on arbitrary file contents,
// checked against a plain reading of the same format: the records, the
// refusals and the warnings. One input in eight is shifted behind blanks
// so that it straddles the reader's first block read; scanning the blanks
// is most of the time of such an input, so they are kept rare.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "harness.h"
#include "load_str.h"

namespace {

std::string sequence_path;

constexpr std::size_t kRefill = std::size_t{1} << 20;

struct plain_record {
  std::int32_t length = 0;
  std::int32_t class_id = 0;
  std::vector<std::int16_t> symbols;
};

// The format read one character at a time: a number is an optional sign and
// decimal digits, and all white space after it is skipped.
class plain_reader {
 public:
  explicit plain_reader(const std::string& text) : text_(text) {}

  static bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // True when only white space is left.
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  // A number of at most 32 bits, signed; false when there is none.
  bool int32(std::int32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    if (!digits(negative, magnitude, too_large) || too_large) return false;
    if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
    value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                               : static_cast<std::int64_t>(magnitude));
    return true;
  }

  // A number of any size, of which the low 16 bits are kept; `written` is
  // its text and `outside` tells whether the value was outside 16 bits.
  bool symbol(std::int16_t& value, std::string& written, bool& outside) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    skip_space();
    const std::size_t first = pos_;
    if (!digits(negative, magnitude, too_large)) return false;
    written = text_.substr(first, last_digit_ - first);
    const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xffffu));
    outside = too_large || magnitude > (negative ? 32768u : 32767u);
    return true;
  }

  std::size_t position() const { return pos_; }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool digits(bool& negative, std::uint64_t& magnitude, bool& too_large) {
    skip_space();
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    const std::size_t first = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      magnitude = magnitude * 10 + static_cast<unsigned>(text_[pos_] - '0');
      if (magnitude > 0xffffffffu) too_large = true;
      ++pos_;
    }
    if (pos_ == first) return false;
    last_digit_ = pos_;
    skip_space();
    return true;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  std::size_t last_digit_ = 0;
};

// What the reader writes to the error stream, in storage of its own: a
// block that the run allocated would be released by the harness when the
// run is cut short.
class message_buffer : public std::streambuf {
 public:
  message_buffer() { setp(text_, text_ + sizeof text_); }
  // The inputs are at most a few kilobytes, and so are the messages.
  std::string text() const { return {pbase(), pptr()}; }

 private:
  int_type overflow(int_type) override { return traits_type::eof(); }
  char text_[16384];
};

// The warnings a reading gives, with the file's name as <s>.
struct plain_warnings {
  std::uint64_t changed = 0;
  std::size_t first_record = 0;
  std::string first_written;
  std::int16_t first_stored = 0;
  bool last_line_unread = false;

  std::string text() const {
    std::string all;
    if (changed > 0) {
      all += "Warning: sequence file <s>: record " + std::to_string(first_record + 1) +
             ": symbol " + first_written + " is outside -32768..32767 and is stored as " +
             std::to_string(first_stored) +
             ", its low 16 bits; symbols so changed in the file: " + std::to_string(changed) + "\n";
    }
    if (last_line_unread) {
      all += "Warning: sequence file <s>: its last line has no newline and is not read\n";
    }
    return all;
  }
};

// The records of `text`, or false when the reader must refuse it. Records
// after the end of the input are empty and do not count for the largest
// label.
bool read_plainly(const std::string& text, std::vector<plain_record>& records, int& largest,
                  plain_warnings& warnings) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Text without a newline holds no string: refused unless it is blank.
  if (lines == 0) {
    for (char c : text) {
      if (c == '\r' || !plain_reader::is_space(static_cast<unsigned char>(c))) return false;
    }
  }
  records.assign(lines, plain_record{});
  largest = -1;
  plain_reader in(text);
  for (std::size_t r = 0; r < records.size(); ++r) {
    plain_record& record = records[r];
    if (in.at_end()) break;
    if (!in.int32(record.length) || record.length > kMaxSymbols) return false;
    if (!in.int32(record.class_id) || record.class_id > 65535) return false;
    if (record.class_id > largest) largest = record.class_id;
    for (std::int32_t k = 0; k < record.length; ++k) {
      std::int16_t symbol = 0;
      std::string written;
      bool outside = false;
      if (!in.symbol(symbol, written, outside)) return false;
      record.symbols.push_back(symbol);
      if (outside && warnings.changed++ == 0) {
        warnings.first_record = r;
        warnings.first_written = written;
        warnings.first_stored = symbol;
      }
    }
  }
  const std::size_t last_newline = text.rfind('\n');
  const std::size_t last_line = last_newline == std::string::npos ? 0 : last_newline + 1;
  for (std::size_t i = std::max(in.position(), last_line); i < text.size(); ++i) {
    if (!plain_reader::is_space(static_cast<unsigned char>(text[i]))) {
      warnings.last_line_unread = true;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  sequence_path = fuzz::temp_path("input.seq");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text;
  if (size % 8 == 0) text.assign(kRefill - size % 4096, ' ');
  text.append(reinterpret_cast<const char*>(data), size);
  fuzz::write_bytes(sequence_path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  sequence* records = nullptr;
  int count = -1;
  int max_class = -2;
  message_buffer messages;
  std::streambuf* const saved = std::cerr.rdbuf(&messages);
  const fuzz::outcome result =
      fuzz::guarded_run([&] { count = load_str(sequence_path.c_str(), &records, &max_class); });
  std::cerr.rdbuf(saved);

  std::vector<plain_record> expected;
  int largest = -1;
  plain_warnings warnings;
  const bool readable = read_plainly(text, expected, largest, warnings);
  if (result.exited) {
    if (readable) fuzz::fault("a readable file was refused");
    return 0;
  }
  if (!readable) fuzz::fault("an unreadable file was accepted");
  if (records == nullptr) fuzz::fault("no record array");
  if (count != static_cast<int>(expected.size())) fuzz::fault("the record count is wrong");
  if (max_class != largest) fuzz::fault("the largest class label is wrong");
  std::string expected_messages = warnings.text();
  for (std::size_t at; (at = expected_messages.find("<s>")) != std::string::npos;) {
    expected_messages.replace(at, 3, sequence_path);
  }
  if (messages.text() != expected_messages) fuzz::fault("the warnings are wrong");
  for (int r = 0; r < count; ++r) {
    const sequence& got = records[r];
    const plain_record& want = expected[r];
    if (got.length != want.length || got.class_id != want.class_id) {
      fuzz::fault("a record's length or label is wrong");
    }
    for (std::size_t k = 0; k < want.symbols.size(); ++k) {
      if (got.symbols[k] != want.symbols[k]) fuzz::fault("a symbol is wrong");
    }
  }
  std::free(records);
  return 0;
}
