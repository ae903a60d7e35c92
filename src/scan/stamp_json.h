// The stored form of a file's `Stamp` and `Identity`.
#pragma once

#include "command.h"
#include "platform/identity.h"

namespace brenza::scan {

// {"size","created","modified","modified_ticks","created_ticks"}; an absent time is null.
OrderedJson stamp_to_json(const platform::Stamp& stamp);
// {"volume","index"}.
OrderedJson identity_to_json(const platform::Identity& identity);

// Object or array form; a failure throws json::DecodeError.
platform::Stamp read_stamp(const Json& value);
platform::Identity read_identity(const Json& value);

}  // namespace brenza::scan
