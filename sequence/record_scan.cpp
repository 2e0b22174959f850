/*
 * Reads one record through the caller's scanner and words the errors and warnings about it.
 * scan_record prints nothing: it returns a result and fills in the fault, which the caller can
 * hand to fail_record to stop. The scanner position and the changed-symbol totals carry over
 * between calls, so each call continues where the last one ended.
 */
#include "record_scan.h"

#include <ostream>

#include "fatal.h"
#include "report_streams.h"

namespace {

record_scan fault_of(number_scanner& scanner, record_fault& fault, int what) {
  fault.what = what;
  // A failed scan leaves the scanner where it stopped: text cut off after "3 1 5" sets at_end, a
  // stray letter in place of a symbol does not.
  fault.at_end = scanner.position() == scanner.end();
  return record_scan::fault;
}

}  // namespace

record_scan scan_record(number_scanner& scanner, sequence& record, std::int64_t r,
                        changed_symbols& changed, record_fault& fault) {
  if (scanner.skip_space_to_end()) return record_scan::ended;
  if (!scanner.scan_int32(record.length)) return fault_of(scanner, fault, fault.missing_number);
  // Must precede the symbol scan, which writes as many entries as the length says into an array of
  // kMaxSymbols.
  if (record.length > kMaxSymbols) return fault_of(scanner, fault, fault.too_many_symbols);
  if (!scanner.scan_int32(record.class_id)) return fault_of(scanner, fault, fault.missing_number);
  if (record.class_id > kMaxClassLabel) {
    fault.label = record.class_id;
    return fault_of(scanner, fault, fault.label_above_limit);
  }
  if (record.length > 0) {
    // The count spans all records so far, so only its rise from zero marks this record as the
    // first.
    const bool none_before = changed.outside.count == 0;
    if (!scanner.scan_symbols(record.symbols, record.length, changed.outside)) {
      return fault_of(scanner, fault, fault.missing_number);
    }
    if (none_before && changed.outside.count > 0) changed.first_record = r;
  }
  return record_scan::read;
}

void fail_record(const char* file_name, std::int64_t r, const record_fault& fault) {
  switch (fault.what) {
    case record_fault::too_many_symbols:
      // No break is needed, as fatal throws or exits.
      fatal(1, "too many symbols\n");
    case record_fault::label_above_limit:
      report_err() << "sequence file " << file_name << ": record " << r + 1 << ": class label "
                   << fault.label << " is above " << kMaxClassLabel << "\n";
      break;
    default:
      report_err() << "sequence file " << file_name << ": record " << r + 1
                   << ": missing or invalid number\n";
  }
  fatal_exit(1);
}

void warn_changed_symbols(const char* file_name, std::int64_t r, std::string_view text,
                          std::int16_t stored, std::uint64_t count) {
  report_err() << "Warning: sequence file " << file_name << ": record " << r + 1 << ": symbol "
               << text << " is outside -32768..32767 and is stored as " << stored
               << ", its low 16 bits; symbols so changed in the file: " << count << "\n";
}

void warn_last_line_unread(const char* file_name) {
  report_err() << "Warning: sequence file " << file_name
               << ": its last line has no newline and is not read\n";
}

// The view points into the input text, so use it before that memory is released.
std::string_view number_text(const unsigned char* token) {
  const unsigned char* end = token;
  if (*end == '+' || *end == '-') ++end;
  while (*end >= '0' && *end <= '9') ++end;
  return {reinterpret_cast<const char*>(token), static_cast<std::size_t>(end - token)};
}
