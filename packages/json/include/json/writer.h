// Compact JSON writer.
//
// Writes a Value with no space or line break anywhere; object members come
// out in their stored order. Strings: a double quote becomes \" and a
// backslash \\; U+0008, U+0009, U+000A, U+000C and U+000D become \b, \t, \n,
// \f and \r; every other character below U+0020 becomes \u00 and two
// lower-case hexadecimal digits; everything else (the slash, DEL and all
// non-ASCII bytes included) is copied unchanged. Writing never recurses, so
// values nested arbitrarily deep are written safely.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace syntria::json {

// Appends the compact JSON text of value to out.
void write_value(const Value& value, std::string& out);

// The compact JSON text of value.
std::string to_string(const Value& value);

// Appends s as a JSON string (quotes and escapes as above) to out.
void write_string(std::string_view s, std::string& out);

// The shortest text that reads back as the same double, laid out as
// follows: integers below 1e16 as digits with ".0" (1.0, 100.0); other
// numbers from 1e-5 up to 1e16 in plain decimal (2.5, 0.001234); the rest
// with an exponent and no plus sign (1e20, 1.5e300, 1e-7). Zero is "0.0" or
// "-0.0". Non-finite values give "NaN", "inf" or "-inf"; the writer writes
// those as null, since JSON has no text for them.
std::string format_float(double d);

}  // namespace syntria::json
