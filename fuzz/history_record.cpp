// The history record reader on arbitrary bytes. A record it accepts is written back as the history writes
// it and read again to the same record.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "history.h"

using namespace brenza::history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = parse_history_record(bytes);
  if (!record) return 0;
  FUZZ_CHECK(record->id.size() == 36);
  const std::string written =
      history_record_json(*record).dump(-1, ' ', false, brenza::OrderedJson::error_handler_t::replace);
  auto again = parse_history_record(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  FUZZ_CHECK(history_file_stem(*record).size() == 20 + 1 + 36);
  return 0;
}
