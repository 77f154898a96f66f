// get_language_extensions and get_languages_from_path.
#include "runtime/commands.h"

namespace syntria::runtime {

// Builds one object member per language, in the order all_languages yields them, keyed by its
// display name and holding an array of that language's extensions in the order language_extensions
// gives them.
json::Value language_extensions_data() {
  json::Value data = json::Value::object();
  for (Language language : all_languages()) {
    json::Value extensions = json::Value::array();
    for (std::string_view ext : language_extensions(language)) extensions.push_back(ext);
    data.add(std::string(language_display_name(language)), std::move(extensions));
  }
  return data;
}

// The component is a view into `path` itself, so the caller's text must outlive it. For
// "src/a.ts/" the trailing slash is skipped and "a.ts" is returned; for "src/." the "." is passed
// over and "src" is returned.
std::optional<std::string_view> path_file_name(std::string_view path) {
  // Walk the components from the end: separators and "." components are
  // passed over; the first other component decides.
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    std::string_view component = path.substr(start, end - start);
    // Reached only when slashes run back to the start, as in "/" or "/./"; an empty path or "./"
    // ends at the final nullopt instead.
    if (component.empty()) return std::nullopt;
    if (component == ".") {
      end = start;
      continue;
    }
    if (component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

// Takes the text after the last dot: "a.d.ts" gives "ts" and "a." gives an empty view. A leading
// dot alone (".gitignore", ".") gives nullopt, and ".." is caught first, since rfind would find
// its second dot.
std::optional<std::string_view> file_name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

json::Value languages_from_path_data(std::string_view file_path) {
  json::Value names = json::Value::array();
  auto name = path_file_name(file_path);
  if (!name) return names;
  auto extension = file_name_extension(*name);
  if (!extension) return names;
  std::size_t next = 0;
  // Collects each display name the lookup yields for the extension, stopping at the first empty
  // result; `next` starts at zero for each path.
  while (auto display = next_language_for_extension(next, *extension)) {
    names.push_back(std::move(*display));
  }
  return names;
}

}  // namespace syntria::runtime
