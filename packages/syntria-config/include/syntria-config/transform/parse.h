// Call texts of transforms: "substring($A, startChar=1, endChar=-1)".
//
// A call is a transform name, "(", the source meta-variable, ",", then
// key=value arguments separated by commas, and optional closing
// parentheses. The text is cut by fixed rules (below), and each argument
// value is then read as one YAML document, typed by the argument it gives.
#pragma once

#include <string_view>

#include "base/expected.h"
#include "syntria-config/transform/mod.h"

namespace syntria {

// Parses one call text into its record, the source kept as text.
//
// Cutting ("white space" is Unicode White_Space, "trimmed" removes it at
// both ends):
//   1. The text is trimmed. The name is the part before the first "(",
//      trimmed; no "(" is MalformedCall.
//   2. Of the rest after "(", every ")" at its very end is removed (so a
//      missing closing parenthesis is accepted, and "g())" loses all three).
//   3. The source is the part before the first "," of the rest, trimmed;
//      no "," is MalformedCall ("substring($A)"; "substring($A,)" is fine).
//   4. The arguments after it, trimmed, are cut one by one: the key is the
//      text before the next "=" (none: MalformedCall), trimmed; the value
//      starts after "=" and leading white space. A value starting with ",
//      ' or [ runs through the next ", ' or ] (no escapes, no nesting; none:
//      MalformedCall); any other value runs to the next "," or the end, with
//      white space before that comma kept. After the value, leading white
//      space, then every leading ",", then white space at both ends are
//      removed; text between a closing quote and the next comma therefore
//      begins the next key.
//   All of this happens before the name is looked at, so "foo($A, x)" is
//   MalformedCall, not UnknownTransform.
//
// Checking, in this order:
//   5. The name (exact): substring takes startChar, endChar; replace takes
//      replace, by; convert takes toCase, separatedBy; rewrite takes
//      rewriters, joinBy. Another name is UnknownTransform with the name.
//   6. The keys in the order written; the first one the transform does not
//      take is UnknownArgument with that key. A repeated key keeps its last
//      value.
//   7. Required arguments: replace, then by (replace); toCase, reported as
//      "to_case" (convert); rewriters (rewrite). Missing: MissingArgument.
//   8. The values, in the order of step 5's lists, as YAML; the first that
//      does not read is InvalidArgument with the reader's message:
//      - integers (startChar, endChar): a plain scalar with an optional sign
//        and decimal digits without a leading zero (0 itself allowed), or
//        digits behind 0x, 0o or 0b, within the signed 32-bit range; quoted
//        scalars, null, 007 and overflow fail;
//      - texts (replace, by, joinBy, rewriters' elements): any scalar, plain
//        or quoted, by its value (so null is the text "null");
//      - names (toCase, separatedBy's elements): a scalar whose value is
//        exactly one of the names, or an empty node tagged "!" plus the name
//        (!camelCase);
//      - lists (separatedBy, rewriters): a sequence ([dash, dot], []); an
//        empty plain scalar is the empty list; other scalars fail.
//      An empty value text, or one holding a second document, fails.
Expected<TransformRecord, TransformError> parse_transform_call(std::string_view text);

}  // namespace syntria
