// Argument values of transform call texts, read as YAML.
//
// Each value text is one whole YAML document, read with libyaml's event
// parser so that a scalar's style (plain or quoted) and tag are kept: the
// types below depend on them ("5" is an integer, "'5'" is not). Aliases
// (*name) and collections nested deeper than 64 levels are refused. Errors are
// short descriptions; they are carried in TransformError::InvalidArgument
// and never shown to users.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "syntria-config/transform/mod.h"

namespace syntria::yaml_arg {

// A signed 32-bit integer: a plain scalar (or one tagged !!int) with an
// optional sign and decimal digits without a leading zero (0 allowed), or
// digits behind 0x, 0o or 0b.
Expected<std::int32_t> read_i32(std::string_view text);

// The value of any scalar, plain or quoted.
Expected<std::string> read_text(std::string_view text);

// A case name: a scalar holding exactly the name, or an empty scalar tagged
// "!" followed by the name.
Expected<StringCase> read_string_case(std::string_view text);

// A sequence of separator names (each as read_string_case reads a name); an
// empty plain scalar is the empty list.
Expected<std::vector<Separator>> read_separators(std::string_view text);

// A sequence of scalars, each read as by read_text; an empty plain scalar is
// the empty list.
Expected<std::vector<std::string>> read_texts(std::string_view text);

}  // namespace syntria::yaml_arg
