// The quarantine record reader on arbitrary bytes. A record it accepts is written back by the record
// writer and read again to the same record.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "scan/quarantine/record.h"

using namespace brenza::scan::quarantine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = parse_quarantine_record(bytes);
  if (!record) return 0;
  FUZZ_CHECK(record->id.size() == 36);
  auto written = serialize_quarantine_record(*record);
  FUZZ_CHECK(written.has_value());
  auto again = parse_quarantine_record(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  return 0;
}
