// The configuration file's YAML as a plain tree: mappings keep their order and
// are indexed by key, scalars remember whether they were written plain (and so
// may be a number, a boolean or null to a reader) or are text. Reading is
// bounded; writing produces a file that reads back to the same tree.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kesu::config {

struct YamlEntry;

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;  // Scalar
  // A plain scalar of the file (or a number the program stores): written back
  // plain, so a reader resolves it as before. Otherwise the scalar is text.
  bool plain = false;
  std::string tag;                                // an explicit tag of the file, "" when none
  std::vector<YamlNode> items;                    // Sequence
  std::vector<YamlEntry> entries;                 // Mapping, in order
  std::unordered_map<std::string, size_t> index;  // Mapping: key -> position in entries

  static YamlNode Text(std::string value, bool plain = false);
  static YamlNode Map();

  // The value at `key` of a mapping, or nullptr.
  const YamlNode* Find(const std::string& key) const;
  YamlNode* Find(const std::string& key);
  // Sets `key` of a mapping; a mapping given for a key that holds a mapping is
  // merged into it, anything else replaces the value in place.
  void Put(const std::string& key, YamlNode value, bool keyPlain = false);
};

struct YamlEntry {
  std::string key;
  bool keyPlain = false;
  YamlNode value;
};

// Limits of a readable file: beyond them the file counts as unreadable.
inline constexpr size_t kMaxYamlDepth = 100;
inline constexpr size_t kMaxYamlNodes = 250000;  // aliases count once per use
// Both the file's size and the bytes of text its tree holds, aliases expanded.
inline constexpr size_t kMaxYamlBytes = 8u << 20;

// Parses the first document of `text`, lower-casing every mapping key. Aliases
// are copies of their anchor; a cyclic alias, a tree deeper than
// kMaxYamlDepth, larger than kMaxYamlNodes or holding more than kMaxYamlBytes
// of text, and a key that is not a scalar are errors. An empty document gives a Null node.
std::expected<YamlNode, std::string> ParseYaml(const std::string& text);

// The document for `root` (a mapping): block style, two-space indent, every
// text scalar quoted when its plain form would read as anything else.
std::string EmitYaml(const YamlNode& root);

// The nodes of a tree, counted as the reader counts them.
size_t YamlNodeCount(const YamlNode& node);

// Key comparisons made by Find and Put since the start (for a test that the
// work of reading grows with the number of keys, not its square).
size_t YamlKeyComparisons();

// `text` with letters in lower case: keys of the store are compared so.
std::string LowerKey(std::string text);

}  // namespace kesu::config
