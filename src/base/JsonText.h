// JSON written straight into a text buffer, for the listings and reports
// that stream one object per entry: building a document object per entry
// costs more than the walk that finds the entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Times.h"

namespace brindle {

// A JSON string, quoted: `"` and `\` escaped, control characters as \b \f
// \n \r \t or \u00XX, other text as it is (UTF-8), and each ill-formed
// UTF-8 sequence as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

// "2022-07-08T01:20:00Z", as toIsoUtc gives it, without the formatting
// library calls.
void appendIsoUtc(std::string& out, const Timestamp& t);

void appendNumber(std::string& out, uint64_t value);

}  // namespace brindle
