#pragma once
// Path text helpers: the one place for path-component equality and the file-name rules that the
// stores and the media kinds rely on. Paths are byte strings; nothing here touches the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

// The components of `p`: a leading "/" gives a first component "/"; empty components (repeated or
// trailing "/") and "." components are dropped; ".." and every other name are kept as they are.
// "a//b/./c/" gives {"a", "b", "c"}; "/" gives {"/"}; "" and "." give {}.
std::vector<std::string_view> components(std::string_view p);

// Equal as paths, compared component by component ("a//b" equals "a/b/", "/a" differs from "a").
bool same_path(std::string_view a, std::string_view b);

// The file name: the last component, where trailing "/" and "." components do not count; none when
// there is no component, the path is only "/", or the last component is ".."
// ("/x/y.png/" and "/x/y.png/." give "y.png"; "", "/", "." and "/x/.." give none).
std::optional<std::string_view> file_name(std::string_view p);

// The extension of a file name: the text after its last "."; none when the name has no ".", its
// last "." is its first character (".profile") or nothing follows the last "." ("y.").
std::optional<std::string_view> extension(std::string_view file_name);

// `dir` joined with `name` by exactly one "/" (trailing "/" of `dir` and leading "/" of `name`
// are folded); an empty `dir` gives `name` unchanged.
std::string join(std::string_view dir, std::string_view name);

// `p` with its file name (as `file_name` finds it) replaced by `name`; a path without a file name
// gets `name` joined onto it ("d/f.json/" gives "d/<name>", ".." gives "../<name>").
std::string with_file_name(std::string_view p, std::string_view name);

}  // namespace paths
