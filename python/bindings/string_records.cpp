/*
 * Turns integer arrays from Python into an array of sequence records. Both builders first pass
 * their input through native_integers, which settles type, shape and byte order, then allocate the
 * records and let copy_string fill them through for_each_integer. Labels arrive separately through
 * set_labels, which also finds the largest one. The visitors note the first bad value in a string
 * and stop the walk, and the caller throws once the walk is over. Numbers in the messages count
 * strings from 1.
 */
#include "string_records.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "allocation.h"
#include "library_call.h"
#include "string_checks.h"

namespace py = pybind11;

namespace {

// Integer arrays in the machine's byte order; another order is converted
// once here (a rare input).
py::array native_integers(const py::array& values, const char* what) {
  // An empty list becomes an array of floats; it holds no number to refuse.
  if (values.ndim() == 1 && values.size() == 0) return py::array_t<std::int32_t>(0);
  const py::dtype type = values.dtype();
  // Kind 'i' is signed and 'u' unsigned. Floats and booleans have other kinds, so they are refused
  // here instead of being cut to integers.
  if (type.kind() != 'i' && type.kind() != 'u') {
    throw py::value_error(std::string(what) + " must be integers, not " +
                          py::str(static_cast<py::handle>(type)).cast<std::string>());
  }
  if (values.ndim() != 1) {
    throw py::value_error(std::string(what) + " must be a 1-D array, not " +
                          std::to_string(values.ndim()) + "-D");
  }
  if (type.attr("isnative").cast<bool>()) return values;
  return values.attr("astype")(type.attr("newbyteorder")("="));
}

// Calls visit(k, value) for the elements first .. first + count - 1 of a
// 1-D integer array, each in the array's own type; stops when visit
// returns false.
template <class Visit>
void for_each_integer(const py::array& values, py::ssize_t first, py::ssize_t count, Visit visit) {
  const char* base = static_cast<const char*>(values.data());
  const py::ssize_t stride = values.strides(0);
  // The tag's value is unused; its type selects how the bytes are read. The visitor must therefore
  // accept all eight integer types, which is why the callers pass generic lambdas.
  auto walk = [&](auto tag) {
    using T = decltype(tag);
    for (py::ssize_t k = first; k < first + count; ++k) {
      T value;
      // Steps by the array's stride, so slices such as a[::2] or a[::-1] need no copy beforehand.
      // memcpy is used because an element may lie at an address not aligned for T.
      std::memcpy(&value, base + k * stride, sizeof value);
      if (!visit(k, value)) return;
    }
  };
  const bool is_signed = values.dtype().kind() == 'i';
  switch (values.itemsize()) {
    case 1:
      is_signed ? walk(std::int8_t{}) : walk(std::uint8_t{});
      break;
    case 2:
      is_signed ? walk(std::int16_t{}) : walk(std::uint16_t{});
      break;
    case 4:
      is_signed ? walk(std::int32_t{}) : walk(std::uint32_t{});
      break;
    // Only integer arrays get here, so the width left over is 8 bytes.
    default:
      is_signed ? walk(std::int64_t{}) : walk(std::uint64_t{});
      break;
  }
}

template <class T>
bool fits(T value, long long low, long long high) {
  if constexpr (std::numeric_limits<T>::is_signed) {
    return value >= low && value <= high;
  } else {
    // An unsigned value is compared as unsigned, so 2^63 stays large instead of turning negative.
    // The lower bound is not looked at, which holds for a low of at most 0, and high must not be
    // negative.
    return value <= static_cast<unsigned long long>(high);
  }
}

template <class T>
bool is_negative(T value) {
  if constexpr (std::numeric_limits<T>::is_signed) {
    return value < 0;
  } else {
    return false;
  }
}

// Copies one string's symbols into `record`.
void copy_string(const py::array& values, py::ssize_t first, py::ssize_t length, int number,
                 sequence& record) {
  // Checked before anything is copied, because the loop below writes length symbols with no bound
  // of its own.
  if (length > kMaxSymbols) throw py::value_error("too many symbols");
  record.length = static_cast<std::int32_t>(length);
  std::string fault;
  for_each_integer(values, first, length, [&](py::ssize_t k, auto value) {
    if (!fits(value, std::numeric_limits<std::int16_t>::min(),
              std::numeric_limits<std::int16_t>::max())) {
      fault = "string " + std::to_string(number) + ": symbol " + std::to_string(value) +
              " does not fit in 16 bits";
      return false;
    }
    // k counts from the start of the whole array, not of the string: for a string that begins at
    // 7, element 9 becomes symbol 2.
    record.symbols[k - first] = static_cast<std::int16_t>(value);
    return true;
  });
  if (!fault.empty()) throw py::value_error(fault);
}

}  // namespace

// The source is left with a null pointer, so its destructor frees nothing and the records have one
// owner.
string_records::string_records(string_records&& other) noexcept
    : records_(std::exchange(other.records_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      max_class_(std::exchange(other.max_class_, -1)) {}

string_records string_records::allocate(int count) {
  string_records result;
  call_library("TotalBuf", [&] {
    result.records_ = alloc_array<sequence>(static_cast<std::size_t>(count), "TotalBuf");
  });
  // Set after the allocation has succeeded. The loop then gives each record a length of 0, so that
  // no symbol counts until a builder stores a length.
  result.count_ = count;
  for (int r = 0; r < count; ++r) {
    result.records_[r].length = 0;
    result.records_[r].class_id = 0;
  }
  return result;
}

void string_records::set_labels(const py::array& labels) {
  const py::array values = native_integers(labels, "labels");
  if (values.shape(0) != count_) {
    throw py::value_error(std::to_string(values.shape(0)) + " labels for " +
                          std::to_string(count_) + " strings");
  }
  std::string fault;
  int largest = -1;
  for_each_integer(values, 0, count_, [&](py::ssize_t r, auto value) {
    if (!fits(value, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max())) {
      fault = "label " + std::to_string(value) + " of string " + std::to_string(r + 1) +
              " does not fit in 32 bits";
      return false;
    }
    if (value > kMaxClassLabel) {
      // As the reader: every label up to the largest would get a model.
      fault = "label " + std::to_string(value) + " of string " + std::to_string(r + 1) +
              " is above " + std::to_string(kMaxClassLabel);
      return false;
    }
    records_[r].class_id = static_cast<std::int32_t>(value);
    // Negative labels are accepted and stored but do not raise the maximum: labels 3, -2, 7 give
    // 7, while negative labels alone, or no strings, give -1.
    if (records_[r].class_id > largest) largest = records_[r].class_id;
    return true;
  });
  if (!fault.empty()) throw py::value_error(fault);
  max_class_ = largest;
}

string_records records_from_list(const py::list& strings) {
  const py::ssize_t n = py::len(strings);
  // Keeps each index s and each number s + 1 within int for the casts below.
  if (n > std::numeric_limits<int>::max()) throw py::value_error("too many strings");
  string_records result = string_records::allocate(static_cast<int>(n));
  for (py::ssize_t s = 0; s < n; ++s) {
    const int number = static_cast<int>(s + 1);
    const py::array values = native_integers(py::array::ensure(strings[s]),
                                             ("string " + std::to_string(number)).c_str());
    copy_string(values, 0, values.shape(0), number, result[static_cast<int>(s)]);
  }
  return result;
}

// Works in two passes. The first checks and stores the lengths and adds them up; the second copies
// the symbols, and runs only once the sum matches the flat array, since copy_string does not check
// where that array ends. Lengths 2, 0, 3 need 5 symbols, and the strings start at 0, 2 and 2.
string_records records_from_flat(const py::array& flat, const py::array& lengths) {
  const py::array symbols = native_integers(flat, "the strings");
  const py::array sizes = native_integers(lengths, "lengths");
  const py::ssize_t n = sizes.shape(0);
  if (n > std::numeric_limits<int>::max()) throw py::value_error("too many strings");
  string_records result = string_records::allocate(static_cast<int>(n));
  py::ssize_t first = 0;
  std::string fault;
  for_each_integer(sizes, 0, n, [&](py::ssize_t s, auto length) {
    if (!fits(length, 0, kMaxSymbols)) {
      // A length past the range of long long is too long, not negative.
      fault = is_negative(length)
                  ? negative_length_message(static_cast<int>(s + 1), static_cast<long long>(length))
                  : "too many symbols";
      return false;
    }
    result[static_cast<int>(s)].length = static_cast<std::int32_t>(length);
    first += static_cast<py::ssize_t>(length);
    return true;
  });
  if (!fault.empty()) throw py::value_error(fault);
  if (first != symbols.shape(0)) {
    throw py::value_error("the lengths add up to " + std::to_string(first) + ", the strings hold " +
                          std::to_string(symbols.shape(0)) + " symbols");
  }
  first = 0;
  for (py::ssize_t s = 0; s < n; ++s) {
    const py::ssize_t length = result[static_cast<int>(s)].length;
    copy_string(symbols, first, length, static_cast<int>(s + 1), result[static_cast<int>(s)]);
    first += length;
  }
  return result;
}
